; Idle-bound game fixture: a game frame whose spare time is spent waiting for
; the NMI flag (`BIT $4210 / BPL`), as most games' main loops are. Two mode-1
; layers scroll, 64 sprites move, a sound program plays a looping tune, and
; the NMI handler copies the sprite table to OAM and writes the scroll
; registers every frame.
;
; The main loop is a cycle of three frames, each ending in its own wait on
; RDNMI (three separate wait loops, at three addresses): the first moves the
; sprites, the second steps the scroll positions, the third turns a 16-entry
; colour ramp in work RAM that the NMI handler sends to CGRAM.
;
; Work RAM:  $0010 frame counter (16 bits)   $0012 BG1 scroll (16 bits)
;            $0014 BG2 scroll (16 bits)      $0016 noise seed (16 bits)
;            $0018 the sound program's port 0
;            $0100 colour ramp (32 bytes)    $0200 sprite table (544 bytes)
.include "boot.inc"
.include "spc_upload.inc"

FRAME   = $10
SCROLL1 = $12
SCROLL2 = $14
SEED    = $16
PORT0   = $18
RAMP    = $0100
OAMBUF  = $0200
SPRITES = 64

; Waits for the NMI flag: loops while RDNMI's bit 7 is clear (8-bit A).
.macro WAIT_RDNMI
    .local wait
wait:
    bit $4210
    bpl wait
.endmacro

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    stz FRAME
    stz FRAME + 1
    stz SCROLL1
    stz SCROLL1 + 1
    stz SCROLL2
    stz SCROLL2 + 1

    SPC_UPLOAD spc_program, spc_size

    ; --- Video memory: the first 16 K words noise masked by tile row (maps
    ; and tiles at once), the rest left clear.
    VRAM_ROW_NOISE SEED, $1D87, $4000

    PALETTE_256 $1A2B

    ; --- The sprite table and the colour ramp from their starting copies.
    ldx #$0000
oam_init:
    lda oam_start,x
    sta OAMBUF,x
    inx
    cpx #544
    bne oam_init
    ldx #$0000
ramp_init:
    lda ramp_start,x
    sta RAMP,x
    inx
    cpx #32
    bne ramp_init

    lda #$01
    sta $2105               ; mode 1
    stz $2107               ; BG1 map at $0000
    lda #$04
    sta $2108               ; BG2 map at $0400
    lda #$11
    sta $210B               ; BG1 and BG2 tiles at $1000
    lda #$02
    sta $2101               ; OBSEL: 8/16, names at $4000
    lda #$13
    sta $212C               ; main: BG1, BG2, sprites
    stz $212D
    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on
    lda $4210               ; the flag cleared before the first wait

main:
    ; --- Frame 1: every sprite moves by its own speed.
    lda $2140
    sta PORT0
    SPRITES_DRIFT OAMBUF, speed_x, speed_y, SPRITES
    WAIT_RDNMI

    ; --- Frame 2: the scroll positions step on.
    rep #$20
    .a16
    lda SCROLL1
    clc
    adc #$0003
    sta SCROLL1
    lda SCROLL2
    sec
    sbc #$0001
    sta SCROLL2
    sep #$20
    .a8
    WAIT_RDNMI

    ; --- Frame 3: the colour ramp turns by one entry.
    rep #$20
    .a16
    lda RAMP
    sta $00
    ldx #$0000
ramp_loop:
    lda RAMP + 2,x
    sta RAMP,x
    inx
    inx
    cpx #30
    bne ramp_loop
    lda $00
    sta RAMP + 30
    sep #$20
    .a8
    WAIT_RDNMI
    jmp main

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    phy
    sep #$20
    .a8
    OAM_DMA OAMBUF
    ; The colour ramp to CGRAM colours 16-31 by DMA channel 0.
    lda #16
    sta $2121
    lda #$02
    sta $4300               ; one register twice
    lda #$22
    sta $4301
    ldx #RAMP
    stx $4302
    stz $4304
    ldx #32
    stx $4305
    lda #$01
    sta $420B
    lda SCROLL1
    sta $210D
    lda SCROLL1 + 1
    sta $210D
    lda SCROLL1
    sta $210E
    lda SCROLL1 + 1
    sta $210E
    lda SCROLL2
    sta $210F
    lda SCROLL2 + 1
    sta $210F
    rep #$20
    .a16
    inc FRAME
    rep #$30
    ply
    plx
    pla
    sep #$20
    .a8
    rti

vec:
    rti

.segment "RODATA"
row_masks:
    .word $FFFF, $7E7E, $3C3C, $1818, $1818, $3C3C, $7E7E, $FFFF
oam_start:
    .repeat SPRITES, I
    .byte <(I * 41), <(I * 23 + 16), (I & 7) * 2, $30 | ((I & 7) << 1)
    .endrepeat
    .repeat 128 - SPRITES
    .byte $00, $F0, $00, $00
    .endrepeat
    .repeat 32
    .byte $00
    .endrepeat
speed_x:
    .repeat SPRITES, I
    .byte <(((I * 5) & 3) + 1)
    .endrepeat
speed_y:
    .repeat SPRITES, I
    .byte <((((((I * 3) >> 1) & 1) + 1) * (1 - 2 * (I & 1))))
    .endrepeat
ramp_start:
    .repeat 16, I
    .word (I * 2) | ((31 - I * 2) << 10)
    .endrepeat

SPC_TUNE_PROGRAM

SNES_HEADER "QM IDLE RDNMI", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
