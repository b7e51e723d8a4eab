/* A host built only from the installed header and ridodara.pc: maps the
   module named by the pc file's "module" variable and asks its server name. */
#include <RIdOdara.h>

#include <dlfcn.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    TGetServerW getName = (TGetServerW)dlsym(module, "getServerNameNetW");
    if (!getName)
        return 1;
    const char16_t* name = NULL;
    getName(&name);
    if (!name)
        return 1;
    for (; *name; ++name)
        putchar(*name < 128 ? (char)*name : '?');
    putchar('\n');
    return 0;
}
