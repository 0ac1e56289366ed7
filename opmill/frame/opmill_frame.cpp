// The handler library's frame. Until the generated handlers land, the library exports
// only its identification so that the program can check what it loaded.
extern "C" __attribute__((visibility("default"))) const char* opmill_get_name()
{
    return "opmill";
}
