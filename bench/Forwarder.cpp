// The yardstick of the benchmark: moves frames between a TAP device and a UDP socket, and does nothing else.
//
// usage: bare-forwarder INTERFACE PEER_ADDRESS plain|des

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <openssl/des.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr in_port_t kPort = 5555;
/// That of the library's loop thread.
constexpr int kNice = -5;

int Checked(int result, const char* what) {
    if (result >= 0) return result;
    std::perror(what);
    std::exit(EXIT_FAILURE);
}

int OpenTap(std::string_view name) {
    const int tap = Checked(open("/dev/net/tun", O_RDWR | O_NONBLOCK), "/dev/net/tun");
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI;
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    Checked(ioctl(tap, TUNSETIFF, &request), "TUNSETIFF");
    return tap;
}

int OpenSocket() {
    const int udp = Checked(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0), "socket");
    const sockaddr_in local{AF_INET, htons(kPort), {}, {}};
    Checked(bind(udp, reinterpret_cast<const sockaddr*>(&local), sizeof local), "bind");
    return udp;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return EXIT_FAILURE;
    const int udp = OpenSocket();
    const int tap = OpenTap(argv[1]);
    const sockaddr_in peer{AF_INET, htons(kPort), {inet_addr(argv[2])}, {}};
    const bool encrypting = std::string_view(argv[3]) == "des";
    setpriority(PRIO_PROCESS, 0, kNice);

    DES_cblock key = {1, 2, 3, 4, 5, 6, 7, 8};
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    unsigned char frame[2048] = {};
    // The kernel ignores the padding behind a packet.
    const auto cipher = [&](ssize_t length, int direction) {
        if (!encrypting) return length;
        DES_cblock iv = {};
        DES_ncbc_encrypt(frame, frame, length, &schedule, &iv, direction);
        return (length + 7) / 8 * 8;
    };

    pollfd watched[] = {{udp, POLLIN, 0}, {tap, POLLIN, 0}};
    while (poll(watched, 2, -1) > 0) {
        if (const ssize_t length = watched[0].revents != 0 ? recv(udp, frame, sizeof frame, 0) : 0; length > 0) {
            [[maybe_unused]] const auto written = write(tap, frame, cipher(length, DES_DECRYPT));
        }
        if (const ssize_t length = watched[1].revents != 0 ? read(tap, frame, sizeof frame) : 0; length > 0) {
            sendto(udp, frame, cipher(length, DES_ENCRYPT), 0, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        }
    }
    return EXIT_FAILURE;
}
