// libFuzzer entry: every input is what one remote-control connection
// receives (RemoteInput.h), against one live main window: through a real
// loopback socket (fuzz_remote), or straight into a link of the protocol
// (fuzz_remote_link, millions of inputs).
#include "LinkInput.h"
#include "RemoteInput.h"

#include "FuzzApplication.h"

#include <cstdlib>
#include <cstdio>

namespace {

// Never destroyed: at exit, Qt's own statics may be gone before them.
FUZZ_HARNESS *Harness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    (void)argc;
    StartFuzzApplication((*argv)[0]);
    Harness = new FUZZ_HARNESS;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string failure = Harness->Play(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (!failure.empty()) {
        std::fprintf(stderr, FUZZ_NAME ": %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
