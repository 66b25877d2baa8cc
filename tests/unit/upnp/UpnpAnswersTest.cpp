#include "hostnet/UpnpAnswers.h"

#include <gtest/gtest.h>

#include "GatewayTexts.h"

namespace velto::test {
namespace {

TEST(UpnpAnswers, SplitsUrls) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://192.168.1.1:5431/dyndev/uuid", "192.168.1.1 5431 /dyndev/uuid"},
        {"HTTP://192.168.1.1/", "192.168.1.1 80 /"},
        {"http://192.168.1.1/uuid:0000/desc.xml", "192.168.1.1 80 /uuid:0000/desc.xml"},
        {"http://192.168.1.1:49152/uuid:1", "192.168.1.1 49152 /uuid:1"},
        {"http://192.168.1.1", "refused"},
        {"http://192.168.1.1:5431", "refused"},
        {"192.168.1.1/desc.xml", "refused"},
        {"http://127.0.0.1:25/\nQUIT", "refused"},
    };
    for (const auto& [url, expected] : cases) {
        std::string host, path;
        std::uint16_t port = 0;
        const bool split = SplitHttpUrl(url, host, port, path);
        EXPECT_EQ(split ? host + " " + std::to_string(port) + " " + path : "refused", expected) << url;
    }
}

TEST(UpnpAnswers, KnowsWhenAnAnswerIsComplete) {
    const std::pair<const char*, bool> cases[] = {
        {"Content-Length: 3\r\n\r\nabc", true},
        {"content-length:0 \r\nEXT:\r\n\r\n", true},
        {"Content-Length: 3\r\n\r\nab", false},
        {"Content-Length: 0\r\n", false},
        {"X-Content-Length: 0\r\n\r\n", false},
        {"EXT:\r\n\r\n\r\nContent-Length: 0\r\n\r\n", false},
        {"Content-Length:\r\n\r\nabc", false},
        {"Content-Length: -1\r\n\r\nabc", false},
        {"Content-Length: 18446744073709551617\r\n\r\nabc", false},
        {"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
        {"transfer-encoding:Chunked\r\n\r\n3;name=value\r\nabc\r\n0\r\nTrailer: x\r\n\r\n", true},
        {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc", false},
        {"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n", false},
        {"Transfer-Encoding: chunked\r\n\r\n10\r\nabc\r\n0\r\n\r\n", false},
        {"Transfer-Encoding: chunked\r\n\r\nx\r\n0\r\n\r\n", false},
    };
    for (const auto& [rest, complete] : cases) {
        EXPECT_EQ(IsCompleteAnswer(std::string("HTTP/1.1 200 OK\r\n") + rest), complete) << rest;
    }
}

TEST(UpnpAnswers, DecodesAChunkedBodyAsFarAsItArrivedSound) {
    constexpr char kChunked[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::pair<const char*, const char*> cases[] = {
        {"4\r\n<roo\r\nB;x=y\r\nt>te\r\nt</r>\r\n0\r\nTrailer: 1\r\n\r\n", "<root>te\r\nt</r>"},
        {"4\r\n<roo\r\n10\r\nt>", "<root>"},
        {"4\r\n<roo\r\nzz\r\nt>\r\n0\r\n\r\n", "<roo"},
        {"4\r\n<root>\r\n0\r\n\r\n", "<roo"},
        {"ffffffffffffffffffff\r\n<root>", ""},
    };
    for (const auto& [body, decoded] : cases) {
        std::string answer = kChunked + std::string(body);
        DecodeChunkedBody(answer);
        EXPECT_EQ(answer, kChunked + std::string(decoded)) << body;
    }
    for (const std::string plain : {"HTTP/1.1 200 OK\r\n\r\n4\r\n<roo\r\n0\r\n\r\n", "4\r\n<roo\r\n"}) {
        std::string answer = plain;
        DecodeChunkedBody(answer);
        EXPECT_EQ(answer, plain);
    }
}

TEST(UpnpAnswers, FindsTheControlUrlOrSaysWhatTheDescriptionLacks) {
    const struct {
        const char* search;
        const char* replacement;
        const char* outcome;
        std::string url = kDescriptionUrl;
    } cases[] = {
        {"", "", "http://192.168.1.1:5431/uuid/WANIPConn1"},
        {"</root>", "<URLBase/></root>", "http://192.168.1.1:5431/uuid/WANIPConn1"},
        {"</root>", "<URLBase>http://10.0.0.1:81/</URLBase></root>", "http://10.0.0.1:81/uuid/WANIPConn1"},
        {"/uuid", "http://10.0.0.2", "http://10.0.0.2/WANIPConn1"},
        {"/uuid", "HTTP://10.0.0.2", "HTTP://10.0.0.2/WANIPConn1"},
        {"root", "html", "The device descripe XML file is not a valid XML file. Cann't find root element.\n"},
        {"", "", "Fail to get base_URL from XMLNode \"URLBase\" or describe_url.\n", "http://192.168.1.1"},
        {"GatewayDevice:1", "GatewayDevice:2",
         "Fail to find device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {"deviceList", "other",
         " Fail to find deviceList of device \"urn:schemas-upnp-org:device:InternetGatewayDevice:1 \"\n"},
        {"WANDevice", "WanDevice", "Fail to find device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {"DEVICELIST", "other", " Fail to find deviceList of device \"urn:schemas-upnp-org:device:WANDevice:1 \"\n"},
        {"WANConnection", "LAN", "Fail to find device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n"},
        {"serviceList", "other",
         " Fail to find serviceList of device \"urn:schemas-upnp-org:device:WANConnectionDevice:1\"\n"},
        {"IPConnection:1", "IPConnection:2", "can't find  \" SERVICE_WANIP \" or \" SERVICE_WANPPP \" service.\n"},
        {"controlURL", "other",
         "Fail to find controlURL of service \"urn:schemas-upnp-org:service:WANIPConnection:1\"\n"},
        {"/uuid/WANIPConn1", " ",
         "Fail to find controlURL of service \"urn:schemas-upnp-org:service:WANIPConnection:1\"\n"},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto service = FindWanService(Replaced(kDescription, c.search, c.replacement), c.url, error);
        EXPECT_EQ(service ? service->controlUrl : error, c.outcome) << c.search << " -> " << c.replacement;
    }
}

TEST(UpnpAnswers, NamesTheElementThatAnEntryLacks) {
    for (const std::string name :
         {"SOAP-ENV:Envelope", "SOAP-ENV:Body", "u:GetGenericPortMappingEntryResponse", "NewExternalPort",
          "NewProtocol", "NewInternalPort", "NewInternalClient", "NewPortMappingDescription"}) {
        std::string error;
        EXPECT_FALSE(ReadMappingLine(Replaced(Entry(1), name, "other"), error));
        EXPECT_EQ(error, "Fail to get mapping info from response data.(NO \"" + name + "\" node.)\n");
    }
}

}  // namespace
}  // namespace velto::test
