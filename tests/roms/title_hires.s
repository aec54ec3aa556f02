; Hi-res title screen fixture: BG mode 5 (512 pixels across) with two layers,
; BG1 in 16 colours with 8 x 8 tiles and BG2 in 4 colours with 16 x 16
; tiles, on the main and the sub screen, and a band at the bottom in BG mode
; 6 (BG1 alone, offset per tile from BG3's map), switched by HDMA on BGMODE.
; The NMI handler scrolls both layers slowly; the main loop only waits, as a
; title screen does.
;
; Video memory is noise masked by tile row (maps and tiles at once, as in the
; other game fixtures), so every layer has see-through pixels and its map
; entries carry every palette, priority and flip.
;
; Work RAM:  $0010 frame counter (16 bits)   $0016 noise seed (16 bits)
.include "boot.inc"

FRAME = $10
SEED  = $16
BAND_LINE = 176             ; the first line of the mode 6 band

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    stz FRAME
    stz FRAME + 1

    VRAM_ROW_NOISE SEED, $3C5A, $8000

    PALETTE_256 $4E71

    lda #$25
    sta $2105               ; mode 5, BG2 16 x 16
    lda #$01
    sta $2107               ; BG1 map at $0000, 64 across
    lda #$0C
    sta $2108               ; BG2 map at $0C00
    lda #$10
    sta $2109               ; BG3 map (mode 6's offsets) at $1000
    lda #$32
    sta $210B               ; BG1 tiles at $2000, BG2 at $3000
    lda #$03
    sta $212C               ; main: BG1, BG2
    sta $212D               ; sub: BG1, BG2

    ; --- HDMA channel 1: BGMODE per band.
    stz $4310               ; one register, one byte per entry
    lda #$05
    sta $4311
    ldx #mode_table
    stx $4312
    stz $4314

    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on

main:
    wai
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    sep #$20
    .a8
    ; BG1 right by one pixel every frame, BG2 down by one every other.
    lda FRAME
    sta $210D
    lda FRAME + 1
    sta $210D
    rep #$20
    .a16
    lda FRAME
    lsr a
    sep #$20
    .a8
    sta $2110
    xba
    sta $2110
    lda #$02
    sta $420C               ; HDMA channel 1
    rep #$20
    .a16
    inc FRAME
    pla
    sep #$20
    .a8
    rti

vec:
    rti

.segment "RODATA"
row_masks:
    .word $FFFF, $7E7E, $3C3C, $1818, $1818, $3C3C, $7E7E, $FFFF
mode_table:
    .byte 127, $25
    .byte BAND_LINE - 127, $25
    .byte 1, $16            ; mode 6, BG1 16 x 16
    .byte 0

SNES_HEADER "QM TITLE HIRES", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
