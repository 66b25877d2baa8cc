// What happens when the library is loaded.

#include "api/CCoreApp.h"

namespace {

const velto::CCoreApp application;

}  // namespace
