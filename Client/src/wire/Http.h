#pragma once

#include <chrono>
#include <string>

/// GETs of short texts. The result is the body of an answer with status 200, its lines ending in CRLF and its white
/// space trimmed at both ends; every failure gives the empty text. The headers must arrive within the time-out, and
/// the body, of at most 1 MiB, within the same time again.
namespace velto {

/// With a Host header text, asks for that name and poses as a browser.
std::string HttpGet(const std::string& url, std::chrono::milliseconds timeout, const std::string& hostHeader);
std::string HttpGetWithTimeout(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace velto
