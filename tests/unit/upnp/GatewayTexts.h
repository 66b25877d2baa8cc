#pragma once

#include <string>

#include "base/Text.h"

/// What a router at 192.168.1.1 sends.
namespace velto::test {

inline const std::string kDescriptionUrl = "http://192.168.1.1:5431/dyndev/uuid";

inline std::string SearchAnswer(const std::string& location = kDescriptionUrl) {
    return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nLOCATION: " + location + "\r\nEXT:\r\n\r\n";
}

/// Each wanted device and service stands behind others that must be passed over.
inline const std::string kDescription = R"(HTTP/1.1 200 OK
Content-Type: text/xml; charset="utf-8"

<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
 <device><deviceType/></device>
 <device>
  <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
  <deviceList id="top">
   <device><deviceType>urn:schemas-upnp-org:device:WANDevice:10</deviceType></device>
   <device>
    <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
    <DEVICELIST>
     <device/>
     <device>
      <deviceType> urn:schemas-upnp-org:device:WANConnectionDevice:1 </deviceType>
      <serviceList>
       <service><controlURL>/untyped</controlURL></service>
       <service>
        <serviceType>urn:schemas-upnp-org:service:WANDSLLinkConfig:1</serviceType>
        <controlURL>/dsl</controlURL>
       </service>
       <service>
        <serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
        <controlURL>/uuid/WANIPConn1</controlURL>
       </service>
      </serviceList>
     </device>
    </DEVICELIST>
   </device>
  </deviceList>
 </device>
</root>
)";

inline const std::string kAccepted = "HTTP/1.1 200 OK\r\n\r\n";
inline const std::string kRefused = "HTTP/1.1 500 Internal Server Error\r\n\r\n";

inline std::string Entry(int port, const std::string& description = "game") {
    return kAccepted +
           "<?xml version=\"1.0\"?>\r\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
           "<u:GetGenericPortMappingEntryResponse xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
           "<NewRemoteHost></NewRemoteHost><NewExternalPort>" +
           std::to_string(port) +
           "</NewExternalPort><NewProtocol>UDP</NewProtocol><NewInternalPort>19800</NewInternalPort>"
           "<NewInternalClient>192.168.1.7</NewInternalClient><NewPortMappingDescription>" +
           description +
           "</NewPortMappingDescription></u:GetGenericPortMappingEntryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

inline std::string Replaced(std::string text, std::string_view search, std::string_view replacement) {
    ReplaceAllSubstrings(text, search, replacement);
    return text;
}

}  // namespace velto::test
