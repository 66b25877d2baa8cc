#pragma once

#include <string>

/// What the routing code asks about the host's adapters.
namespace velto {

/// For the whole process: the virtual adapter is the first whose upper-cased description contains this text.
void SetAdapterNameText(const std::string& upperCased);

/// Whether the address lies in a subnet of an adapter other than the virtual one.
bool IsOnLocalSubnet(const std::string& ip);
/// 1 when the virtual adapter has an address, else 0.
int IsVirtualNicAddressed();
/// In decimal; empty when there is no virtual adapter.
std::string GetVirtualNicIndex();

}  // namespace velto
