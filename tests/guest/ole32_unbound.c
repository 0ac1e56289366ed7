/*
 * A COM method row without implementation: the stream's Stat ends the run with the run
 * loop's "Failed to call ole32.IRukStream::Stat".
 */
#include "guest_check.h"

#include <objbase.h>

int main(void)
{
    IStream *stream = NULL;
    STATSTG stat;
    check_start();
    CHECK(CreateStreamOnHGlobal(GlobalAlloc(GMEM_MOVEABLE, 16), TRUE, &stream) == S_OK);
    if (stream != NULL)
        stream->lpVtbl->Stat(stream, &stat, STATFLAG_NONAME);
    print("returned from Stat\n");
    return 0;
}
