; VRAM-streaming fixture: a 256 x 192 picture of 4-bit tiles (768 tiles,
; 24,576 bytes, in columns of 24 tiles as a plotting coprocessor lays them
; out) sent to video memory by DMA every frame, as such games show the
; frame their coprocessor drew.
;
; Work RAM $7F:0000-$7FFF holds noise; each frame the main loop waits for
; the NMI, blanks the screen, sends 24,576 bytes from $7F:(frame & 15) * 256
; to the tiles at word $0000 and turns the screen back on, so every frame
; shows a different picture. The transfer outlasts the vertical blank: the
; picture shows on the lines after it.
;
; Work RAM:  $0010 frame counter (16 bits), counted by the NMI handler
;            $0016 noise seed (16 bits)
.include "boot.inc"

FRAME = $10
SEED  = $16

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF              ; forced blank while setting up
    stz FRAME
    stz FRAME + 1

    ; --- Noise in $7F:0000-$7FFF (16-bit xorshift).
    rep #$20
    .a16
    lda #$BEEF
    sta SEED
    ldx #$0000
noise_loop:
    XORSHIFT16 SEED
    sta $7F0000,x
    inx
    inx
    cpx #$8000
    bne noise_loop
    sep #$20
    .a8

    ; --- The map at word $7C00 by DMA: columns of 24 tiles, the rows below
    ; the picture on tile 768 (never written, blank).
    lda #$80
    sta $2115               ; step after the high byte
    ldx #$7C00
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #map_table
    stx $4302
    stz $4304
    ldx #2048
    stx $4305
    lda #$01
    sta $420B

    ; --- Palette 0: sixteen colours.
    stz $2121
    ldx #$0000
palette_loop:
    lda palette,x
    sta $2122
    inx
    cpx #32
    bne palette_loop

    lda #$01
    sta $2105               ; mode 1
    lda #$7C
    sta $2107               ; BG1 map at $7C00
    stz $210B               ; BG1 tiles at $0000
    lda #$01
    sta $212C               ; main: BG1
    lda #$80
    sta $4200               ; NMI on

main:
    wai
    lda #$80
    sta $2100               ; blank while the frame goes in
    sta $2115
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300               ; two registers, $2118/$2119
    lda #$18
    sta $4301
    rep #$20
    .a16
    lda FRAME
    and #$000F
    xba
    sta $4302
    sep #$20
    .a8
    lda #$7F
    sta $4304
    ldx #24576
    stx $4305
    lda #$01
    sta $420B
    lda #$0F
    sta $2100
    bra main

nmi:
    rep #$20
    .a16
    inc FRAME
    rti

vec:
    rti

.segment "RODATA"
map_table:
    .repeat 1024, I
    .word ((I >> 5) < 24) * ((I & 31) * 24 + (I >> 5)) + ((I >> 5) >= 24) * 768
    .endrepeat
palette:
    .repeat 16, I
    .word (I * 2) | ((I * 2) << 5) | ((31 - I * 2) << 10)
    .endrepeat

SNES_HEADER "QM VRAM STREAM", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
