// wsock32.dll: export list and registration. The DLL exists so that programs importing it load;
// no export has a host function, and a call of any of them is the run loop's "Failed to call".
// Rows with an ordinal are exported under it; the others are numbered in row order.
#include "dll/dll_module.h"

namespace ruk::dll::wsock32 {

// Builds the module entry for wsock32.dll in three layers: a constant row table, a descriptor that
// points to the table, and one function that hands the descriptor and module_id to the
// registration macro. Each export row here carries its own ordinal, in rising order with gaps: 1
// to 24, 51 to 57 and 101 to 116. That makes 24 + 7 + 16 = 47 rows, the number given to
// EXPORT_COUNT; the closing EXPORT_END row is not part of it. A new row changes that number as
// well.
uint32_t module_id;

namespace {

// clang-format off
const vm::export_row exports[] = {
    EXPORT_UNBOUND_ORDINAL(wsock32, accept, 1),
    EXPORT_UNBOUND_ORDINAL(wsock32, bind, 2),
    EXPORT_UNBOUND_ORDINAL(wsock32, closesocket, 3),
    EXPORT_UNBOUND_ORDINAL(wsock32, connect, 4),
    EXPORT_UNBOUND_ORDINAL(wsock32, getpeername, 5),
    EXPORT_UNBOUND_ORDINAL(wsock32, getsockname, 6),
    EXPORT_UNBOUND_ORDINAL(wsock32, getsockopt, 7),
    EXPORT_UNBOUND_ORDINAL(wsock32, htonl, 8),
    EXPORT_UNBOUND_ORDINAL(wsock32, htons, 9),
    EXPORT_UNBOUND_ORDINAL(wsock32, inet_addr, 10),
    EXPORT_UNBOUND_ORDINAL(wsock32, inet_ntoa, 11),
    EXPORT_UNBOUND_ORDINAL(wsock32, ioctlsocket, 12),
    EXPORT_UNBOUND_ORDINAL(wsock32, listen, 13),
    EXPORT_UNBOUND_ORDINAL(wsock32, ntohl, 14),
    EXPORT_UNBOUND_ORDINAL(wsock32, ntohs, 15),
    EXPORT_UNBOUND_ORDINAL(wsock32, recv, 16),
    EXPORT_UNBOUND_ORDINAL(wsock32, recvfrom, 17),
    EXPORT_UNBOUND_ORDINAL(wsock32, select, 18),
    EXPORT_UNBOUND_ORDINAL(wsock32, send, 19),
    EXPORT_UNBOUND_ORDINAL(wsock32, sendto, 20),
    EXPORT_UNBOUND_ORDINAL(wsock32, setsockopt, 21),
    EXPORT_UNBOUND_ORDINAL(wsock32, shutdown, 22),
    EXPORT_UNBOUND_ORDINAL(wsock32, socket, 23),
    EXPORT_UNBOUND_ORDINAL(wsock32, MigrateWinsockConfiguration, 24),
    EXPORT_UNBOUND_ORDINAL(wsock32, gethostbyaddr, 51),
    EXPORT_UNBOUND_ORDINAL(wsock32, gethostbyname, 52),
    EXPORT_UNBOUND_ORDINAL(wsock32, getprotobyname, 53),
    EXPORT_UNBOUND_ORDINAL(wsock32, getprotobynumber, 54),
    EXPORT_UNBOUND_ORDINAL(wsock32, getservbyname, 55),
    EXPORT_UNBOUND_ORDINAL(wsock32, getservbyport, 56),
    EXPORT_UNBOUND_ORDINAL(wsock32, gethostname, 57),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncSelect, 101),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetHostByAddr, 102),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetHostByName, 103),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetProtoByNumber, 104),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetProtoByName, 105),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetServByPort, 106),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAAsyncGetServByName, 107),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSACancelAsyncRequest, 108),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSASetBlockingHook, 109),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAUnhookBlockingHook, 110),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAGetLastError, 111),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSASetLastError, 112),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSACancelBlockingCall, 113),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAIsBlocking, 114),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSAStartup, 115),
    EXPORT_UNBOUND_ORDINAL(wsock32, WSACleanup, 116),
    EXPORT_END(wsock32),
};
// clang-format on
EXPORT_COUNT(exports, 47);

// sizeof exports is the size of the table in bytes, closing row included, so it follows the table
// when rows are added; the pointer beside it carries no length. The unnamed namespace keeps
// exports and descriptor local to this file, so other modules can use the same names.
const vm::builtin_module_descriptor descriptor = {u"wsock32.dll", module_entry_default, 0, nullptr,
                                                  sizeof exports, exports};

} // namespace

} // namespace ruk::dll::wsock32

// Defined outside the namespace blocks under its qualified name, so it must match a declaration
// already made in ruk::dll.
int ruk::dll::register_wsock32_module()
{
    // The macro's result goes straight back to the caller; nothing is handled here.
    return REGISTER_BUILTIN_MODULE(wsock32::descriptor, wsock32::module_id);
}
