; Sound fixture with a late start: the CPU first runs a busy loop that keeps
; changing work RAM for 100 frames without touching an APU port (the boot
; ROM meanwhile waits at its handshake), then loads a sound program playing a
; looping tune through the boot ROM's handshake and from then on reads port 0
; and writes port 1 in its busy loop, which the sound program reads back.
;
; Work RAM:  $0010 NMI count (16 bits)   $0020-$0025 busy-loop state
.include "boot.inc"
.include "spc_upload.inc"

NMIS = $10
QUIET_FRAMES = 100

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    stz NMIS
    stz NMIS + 1
    lda #$80
    sta $4200               ; NMI on
    rep #$20
    .a16
    lda #$ACE1
    sta $24
quiet:
    inc $20
    lda $24                 ; 16-bit Galois LFSR
    lsr a
    bcc :+
    eor #$B400
:   sta $24
    clc
    adc $22
    sta $22
    lda NMIS
    cmp #QUIET_FRAMES
    bcc quiet
    sep #$20
    .a8

    ; --- The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size

talk:
    inc $20
    lda $20
    and #$3F
    bne talk                ; a port access every 64 rounds
    lda $2140
    clc
    adc NMIS
    sta $2141
    bra talk

nmi:
    rep #$20
    .a16
    pha
    inc NMIS
    sep #$20
    .a8
    lda $4210               ; acknowledge
    rep #$20
    .a16
    pla
    rti

vec:
    rti

SPC_TUNE_PROGRAM read_port1

SNES_HEADER "QM APU LATE", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
