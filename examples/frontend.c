/* A front end for the terminal: logs in, shows the status and the members as they change, and logs out on Ctrl-C or
 * SIGTERM. It reads the password from standard input. Keep Language.ini beside the program.
 *
 * usage: velto-example GROUP USER
 */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <velto/velto.h>

static volatile sig_atomic_t leaving;

static void OnSignal(int number) {
    leaving = number;
}

static void ShowNotice(const char* title, const char* text) {
    printf("%s: ", title);
    for (; *text != '\0'; ++text) putchar(*text == '\n' ? ' ' : *text);
    putchar('\n');
}

static int ReadPassword(char* password, int size) {
    struct termios before;
    const int onTerminal = tcgetattr(STDIN_FILENO, &before) == 0;
    if (onTerminal) {
        struct termios silent = before;
        silent.c_lflag = (silent.c_lflag & ~ECHO) | ECHONL;
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        fputs("Password: ", stderr);
    }
    const int read = fgets(password, size, stdin) != NULL;
    if (onTerminal) tcsetattr(STDIN_FILENO, TCSANOW, &before);
    if (read) password[strcspn(password, "\n")] = '\0';
    return read;
}

/* The list has seven fields for each member. */
static void ShowMembers(char* list) {
    static const char* const kPaths[] = {"direct", "through our server", "through the member's server"};
    while (list != NULL && *list != '\0') {
        enum { kUser, kAddress, kPublic, kPath, kDirect, kSameLan, kVersion, kFieldCount };
        const char* field[kFieldCount];
        for (int i = 0; i < kFieldCount; ++i) {
            field[i] = strsep(&list, ";");
            if (list == NULL) return;
        }
        /* Until the path tests have chosen a path, frames go directly to a member that answers. */
        const char* path = *field[kDirect] == '1' ? kPaths[0] : "relayed";
        if (*field[kPath] == '1' || *field[kPath] == '2') path = kPaths[*field[kPath] - '0'];
        printf("member %s is %s, at %s, path: %s\n", field[kUser], field[kAddress], field[kPublic], path);
    }
}

static void ShowStatus(void* client, int status) {
    static const char* const kStatuses[] = {"offline",     "logging in", "online",     "login refused",
                                            "server lost", "no adapter", "kicked out", "finding a server"};
    char address[16];
    if (status == VELTO_ONLINE && GetStunClientIPAndNetmask(client, address, sizeof address)) {
        printf("status: online as %s\n", address);
    } else {
        printf("status: %s\n", kStatuses[status]);
    }
}

/* Gives 0 when the user ended the login, 1 when the library did. */
static int Watch(void* client) {
    static char members[65536];
    static char shownMembers[sizeof members];
    for (int shownStatus = -1; !leaving;) {
        const int status = GetVPNStatus(200);
        if (status != shownStatus) ShowStatus(client, status);
        shownStatus = status;
        if (status == VELTO_LOGIN_REFUSED || status == VELTO_NO_ADAPTER || status == VELTO_KICKED_OUT) return 1;

        if (GetConnectedMemsInfo(members, sizeof members) != sizeof members) members[0] = '\0';
        if (strcmp(members, shownMembers) != 0) {
            memcpy(shownMembers, members, sizeof members);
            ShowMembers(members);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: velto-example GROUP USER\n", stderr);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    const struct sigaction action = {.sa_handler = OnSignal};
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);

    char password[256];
    void* client = NULL;
    const int started =
        ReadPassword(password, sizeof password) && LogInVPN(argv[1], argv[2], password, &client, ShowNotice);
    explicit_bzero(password, sizeof password);
    if (!started) {
        fputs("Group, user and password must be given, and hold no space.\n", stderr);
        return 1;
    }

    const int result = Watch(client);
    VPNLogOut();
    puts("logged out");
    return result;
}
