#pragma once

namespace velto {

/// The library's application object, built once when the library is loaded.
class CCoreApp {
public:
    CCoreApp();

private:
    static bool InitInstance();
};

}  // namespace velto
