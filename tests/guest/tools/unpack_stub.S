/*
 * The start code of a program packed by pack_exe: it decompresses the program's code into
 * its zero-filled section and jumps to the program's own entry point with the registers
 * it was entered with. Assembled into flat bytes; pack_exe fills in the words behind the
 * first jump and the displacement of the last one.
 *
 * The compressed form: a flag byte governs the next eight items, its lowest bit first.
 * A set bit is one literal byte; a clear bit is a 16-bit little-endian word w that copies
 * (w & 15) + 3 bytes from (w >> 4) + 1 bytes back in the output (the copy may overlap
 * what it writes). It ends when the output is full.
 */
    .text
    .globl _unpack_start
_unpack_start:
    jmp     begin
    .long   0               /* +2: address of the zero-filled section */
    .long   entry_jump - _unpack_start + 1  /* +6: where the jump's operand lies */
    .long   0               /* +10: address of the compressed bytes */
    .long   0               /* +14: size of the code once unpacked */
begin:
    pushal
    cld
    call    1f
1:  popl    %ebp
    subl    $(1b - _unpack_start), %ebp
    movl    2(%ebp), %edi
    movl    10(%ebp), %esi
    movl    %edi, %ebx
    addl    14(%ebp), %ebx
    xorl    %edx, %edx
next:
    cmpl    %ebx, %edi
    jae     done
    shrl    $1, %edx
    jnz     have_bit
    /* All eight bits of the flag byte used: the next one, with a marker bit above. */
    movzbl  (%esi), %edx
    incl    %esi
    orl     $0x100, %edx
    shrl    $1, %edx
have_bit:
    jc      literal
    movzwl  (%esi), %eax
    addl    $2, %esi
    movl    %eax, %ecx
    andl    $15, %ecx
    addl    $3, %ecx
    shrl    $4, %eax
    incl    %eax
    negl    %eax
    addl    %edi, %eax
    pushl   %edx
copy:
    movb    (%eax), %dl
    movb    %dl, (%edi)
    incl    %eax
    incl    %edi
    decl    %ecx
    jnz     copy
    popl    %edx
    jmp     next
literal:
    movsb
    jmp     next
done:
    popal
    /* A direct jump to the program's entry point, as packers end their stubs: pack_exe
       fills in its displacement. */
entry_jump:
    .byte   0xE9
    .long   0
