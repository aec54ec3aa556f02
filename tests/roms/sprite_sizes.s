; Sprite sizes with separate width and height: OBSEL sizes 6 and 7.
;
; Mode 1, sprites only on the main screen, backdrop black. Sprite tiles at
; word $0000: tile t is solid in colour (t / 16) % 8 + 1, so the eight cell
; rows of a 64-line sprite show eight bands; the second sprite table (word
; $1000) is empty. Colours 129-136 (palette 0 of the sprites): colour i has
; red 3i, green 31 - 3i, blue 2i.
;
; Four sprites at Y = 0, priority 3; every other sprite is small at Y = 224:
;   0: X 0,   tile $00, large
;   1: X 64,  tile $00, small
;   2: X 128, tile $E0, large (its row step wraps to tiles $00-$50)
;   3: X 192, tile $00, large, V flip
;
; Case 0 is OBSEL $C0 (small 16x32, large 32x64), case 1 OBSEL $E0 (small
; 16x32, large 32x32); the NMI handler moves to case 1 after eight frames.
;
; Work RAM:  $0010 NMI count   $0012 frames in this case   $0030 case
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    STZ_ALL $10, $11, $12, $30, $31

    ; Sprite tiles: 8 KiB from ROM to VRAM word $0000.
    lda #$80
    sta $2115
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #.loword(tiles)
    stx $4302
    lda #^tiles
    sta $4304
    ldx #8192
    stx $4305
    lda #$01
    sta $420B
    ; The second table: 8 KiB of a fixed zero byte to word $1000.
    ldx #$1000
    stx $2116
    lda #$09
    sta $4300
    ldx #.loword(zero)
    stx $4302
    ldx #8192
    stx $4305
    lda #$01
    sta $420B

    ; Colours 129-136.
    lda #129
    sta $2121
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(palette)
    stx $4302
    ldx #16
    stx $4305
    lda #$01
    sta $420B

    ; OAM: 128 hidden small sprites, then the four above.
    ldx #$0000
oam_fill:
    stz $0200,x         ; X 0
    lda #224
    sta $0201,x         ; Y 224
    stz $0202,x         ; tile 0
    lda #$30
    sta $0203,x         ; priority 3
    inx
    inx
    inx
    inx
    cpx #512
    bne oam_fill
    ldx #$0000
oam_high:
    stz $0400,x
    inx
    cpx #32
    bne oam_high
    ldx #$0000
oam_four:
    lda sprites,x
    sta $0200,x
    inx
    cpx #16
    bne oam_four
    lda #$A2            ; sprites 0, 2 and 3 large, X bit 8 clear
    sta $0400
    OAM_DMA $0200

    lda #$C0
    sta $2101           ; sprite tiles at word 0, small 16x32, large 32x64
    lda #$01
    sta $2105           ; mode 1
    lda #$10
    sta $212C           ; sprites on the main screen
    stz $212D
    stz $212E
    stz $2130
    stz $2131
    stz $2133
    DISPLAY_ON
    lda #$80
    sta $4200
    WAIT_FOREVER

nmi:
    rep #$30
    pha
    sep #$20
    lda $4210
    rep #$20
    inc $10
    sep #$20
    inc $12
    lda $30
    bne nmi_done
    lda $12
    cmp #8
    bcc nmi_done
    stz $12
    lda #$01
    sta $30
    lda #$E0
    sta $2101           ; small 16x32, large 32x32
nmi_done:
    rep #$30
    pla
    rti

.segment "RODATA"
zero:
    .byte 0
sprites:                ; X, Y, tile, attributes
    .byte 0, 0, $00, $30
    .byte 64, 0, $00, $30
    .byte 128, 0, $E0, $30
    .byte 192, 0, $00, $B0
palette:
    .repeat 8, i
    .word (3 * (i + 1)) | ((31 - 3 * (i + 1)) << 5) | ((2 * (i + 1)) << 10)
    .endrepeat
tiles:                  ; 256 solid 4bpp tiles, 32 bytes each
    .repeat 16, g
    .repeat 16
    .repeat 8
    .byte ((((g .mod 8) + 1) & 1) * $FF), ((((g .mod 8) + 1) >> 1 & 1) * $FF)
    .endrepeat
    .repeat 8
    .byte ((((g .mod 8) + 1) >> 2 & 1) * $FF), ((((g .mod 8) + 1) >> 3 & 1) * $FF)
    .endrepeat
    .endrepeat
    .endrepeat

SNES_HEADER "QM SPRITE SIZES", $20, $00, $05, $00
SNES_VECTORS nmi, nmi, nmi, nmi, nmi, nmi, reset, nmi
