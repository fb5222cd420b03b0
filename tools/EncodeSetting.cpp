// encode_setting VALUE: prints the encoded form of VALUE for HOST, USER or
// PASS in SETTING/SRV.INI. Refuses a value whose encoded form would not come
// back the same through the INI reader.
#include <cstdio>
#include <string>

#include "app/Angofunction_zt.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: encode_setting VALUE\n");
        return 2;
    }
    std::string encoded, reason;
    if (!EncodeSetting(argv[1], encoded, reason)) {
        std::fprintf(stderr, "encode_setting: cannot encode \"%s\": %s\n", argv[1], reason.c_str());
        return 1;
    }
    std::fwrite(encoded.data(), 1, encoded.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
