; CPU-bound fixture: a program that never waits. The main loop computes
; without end (a noise generator, a table walk through a long pointer,
; products by the multiplier registers, decimal sums, a block move through
; MVN and a subroutine call each round), and the NMI handler counts frames
; and shows the running checksum as the backdrop colour, so the screen
; follows the work.
;
; Work RAM:  $0010 frame counter (16 bits)  $0012 checksum (16 bits)
;            $0014 round counter (16 bits)  $0016 noise seed (16 bits)
;            $0018 long pointer (3 bytes)   $001C decimal sum (16 bits)
;            $0400 / $0500 block move source and destination (256 bytes)
.include "boot.inc"

FRAME = $10
SUM   = $12
ROUND = $14
SEED  = $16
PTR   = $18
DECSUM = $1C
SRC   = $0400
DST   = $0500

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    rep #$20
    .a16
    stz FRAME
    stz SUM
    stz ROUND
    stz DECSUM
    lda #$9A3F
    sta SEED
    lda #.loword(table)
    sta PTR
    sep #$20
    .a8
    lda #^table
    sta PTR + 2
    stz $2121
    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on

round:
    rep #$30
    .a16
    .i16
    ; --- Noise into the block move's source, 128 words.
    ldx #$0000
noise:
    XORSHIFT16 SEED
    sta SRC,x
    inx
    inx
    cpx #$0100
    bne noise
    ; --- A walk of the table through the long pointer, summed.
    ldy #$0000
walk:
    lda [PTR],y
    clc
    adc SUM
    eor #$5A5A
    sta SUM
    iny
    iny
    cpy #64
    bne walk
    ; --- Products by the multiplier registers.
    sep #$20
    .a8
    ldx #$0000
mul:
    lda SRC,x
    sta $4202
    lda SRC + 1,x
    sta $4203
    nop
    nop
    nop
    nop
    rep #$20
    .a16
    lda $4216
    clc
    adc SUM
    sta SUM
    sep #$20
    .a8
    inx
    inx
    cpx #32
    bne mul
    ; --- Decimal sums.
    rep #$20
    .a16
    sed
    ldx #$0010
decimal:
    lda DECSUM
    clc
    adc #$0127
    sta DECSUM
    dex
    bne decimal
    cld
    ; --- The block move and a call.
    lda #$00FF
    ldx #SRC
    ldy #DST
    mvn #$00, #$00
    jsr fold
    inc ROUND
    jmp round

; Folds the block move's destination into the checksum (16-bit A and index).
fold:
    ldx #$0000
fold_loop:
    lda DST,x
    rol a
    eor SUM
    sta SUM
    inx
    inx
    inx
    inx
    cpx #$0100
    bne fold_loop
    rts

nmi:
    rep #$30
    .a16
    .i16
    pha
    inc FRAME
    sep #$20
    .a8
    stz $2121
    lda SUM
    sta $2122
    lda SUM + 1
    and #$7F
    sta $2122
    rep #$20
    .a16
    pla
    rti

vec:
    rti

.segment "RODATA"
table:
    .repeat 32, I
    .word (I * 2749) & $FFFF
    .endrepeat

SNES_HEADER "QM CPU BOUND", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
