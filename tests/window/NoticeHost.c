/* A front end that loads the library named by its argument and obeys one letter for each line of its input:
 *   l  log in with a space in the group name, and print the result
 *   c  change to the root folder
 *   u  unload the library
 * It exits with 0 at the end of the input. */
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "velto/velto.h"

int main(int argc, char** argv) {
    void* library = argc == 2 ? dlopen(argv[1], RTLD_NOW) : NULL;
    if (library == NULL) return 2;
    __typeof__(&VPNLogIn) logIn = (__typeof__(&VPNLogIn))dlsym(library, "VPNLogIn");

    setvbuf(stdout, NULL, _IOLBF, 0);
    for (int command; (command = getchar()) != EOF;) {
        if (command == 'l') printf("%d\n", logIn("my group", "user", "password", NULL));
        if (command == 'c') printf("%d\n", chdir("/"));
        if (command == 'u') printf("%d\n", dlclose(library));
    }
    return 0;
}
