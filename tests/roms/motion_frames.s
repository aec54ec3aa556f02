; A picture that changes on every frame, for comparing pictures frame by
; frame: scrolling, moving sprites, a colour ramp by HDMA and register and
; palette changes in mid-frame.
;
; Mode 1. BG1 (map at word $0400) and BG2 (map at word $0800, palette 1)
; share four 4 bpp tiles at word $1000 whose pixel in row r, column c of
; tile t has colour (c + r + t) & 3 (0 transparent). Sprites (8x8 / 16x16,
; tiles at word $2000) are on top. Every frame the NMI handler:
;   - copies the sprite table at $0200 (544 bytes) to OAM,
;   - sets BG1's scroll to H = f, V = f / 4 (f = frame count at $0010),
;   - keeps $213E (range / time over) at $0012,
;   - points HDMA channel 2 (BG2HOFS, one line per entry: a triangle wave)
;     at entry f & 63 of `wave`, and channel 3 (indirect, CGADD / CGDATA)
;     at unit f & 63 of `ramp_data`,
;   - moves the sprites for the next frame: sprites 0-15 walk right and
;     bob (odd ones large), sprites 16-35 are a row of large sprites at
;     Y 180 in frames with bit 4 of f set (40 slivers: time over), else
;     hidden at Y 240.
; Channel 3's table (at $0100) writes colour 255 (not shown) for the first
; 16 lines, then colour 0 (the backdrop) on every line, so the top of the
; backdrop shows the colour the ramp left behind. The V-IRQ at line 120
; sets BG1VOFS to 3f and colour 1 from f and the byte kept from $213E.
;
; Work RAM:  $0010 frame count   $0012 $213E of the frame   $0014-$0017
;            scratch   $0100 HDMA table of channel 3   $0200 sprite table
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    ; Clear work RAM $0000-$07FF.
    CLEAR_LOW_RAM
    ; Sprite table: every sprite hidden at Y 240, the size bits below.
    ldx #$0000
oam_fill:
    lda #240
    sta $0201,x
    inx
    inx
    inx
    inx
    cpx #512
    bne oam_fill
    ldx #$0000
high_fill:
    lda high_table,x
    sta $0400,x
    inx
    cpx #9
    bne high_fill

    ; VRAM: the tiles, the sprite tiles and both maps.
    lda #$80
    sta $2115
    lda #$01            ; two registers ($2118/$2119), from ROM
    sta $4300
    lda #$18
    sta $4301
    stz $4304
    ldx #$1000
    ldy #.loword(bg_tiles)
    lda #128
    jsr vram_copy
    ldx #$2000
    ldy #.loword(sprite_tiles)
    lda #64
    jsr vram_copy
    ldx #$2100
    ldy #.loword(sprite_tiles)
    lda #64
    jsr vram_copy
    ldx #$0400
    stx $2116
    ldx #.loword(bg1_map)
    stx $4302
    ldx #2048
    stx $4305
    lda #$01
    sta $420B
    ldx #$0800
    stx $2116
    ldx #.loword(bg2_map)
    stx $4302
    ldx #2048
    stx $4305
    lda #$01
    sta $420B

    ; The whole palette.
    stz $2121
    stz $4300
    lda #$22
    sta $4301
    ldx #.loword(palette)
    stx $4302
    ldx #512
    stx $4305
    lda #$01
    sta $420B

    ; Channel 3's table: 16 lines of colour 255, then two runs of 112
    ; lines (their pointers are set every frame), then the end.
    ldx #$0000
table_fill:
    lda ramp_table,x
    sta $0100,x
    inx
    cpx #10
    bne table_fill

    lda #$01            ; mode 1
    sta $2105
    lda #$04
    sta $2107           ; BG1 map at word $0400
    lda #$08
    sta $2108           ; BG2 map at word $0800
    lda #$11
    sta $210B           ; BG1 and BG2 tiles at word $1000
    lda #$01
    sta $2101           ; sprite tiles at word $2000, 8x8 / 16x16
    lda #$13
    sta $212C           ; BG1, BG2 and sprites on the main screen
    stz $212D
    stz $2130
    stz $2131

    ; HDMA channel 2: BG2HOFS written twice, direct.
    lda #$02
    sta $4320
    lda #$0F
    sta $4321
    stz $4324
    ; HDMA channel 3: CGADD twice then CGDATA twice, indirect; the table in
    ; work RAM, the data in ROM.
    lda #$43
    sta $4330
    lda #$21
    sta $4331
    stz $4334
    stz $4337
    ldx #$0100
    stx $4332

    lda #120            ; V-IRQ on line 120
    sta $4209
    stz $420A
    jsr next_frame
    DISPLAY_ON
    lda #$A0            ; NMI and V-IRQ
    sta $4200
    cli
    WAIT_FOREVER

; A bytes from $00:Y to VRAM word X on channel 0.
.a8
.i16
vram_copy:
    stx $2116
    sty $4302
    sta $4305
    stz $4306
    lda #$01
    sta $420B
    rts

; The HDMA pointers of frame f and the sprites of the next frame.
.a8
.i16
next_frame:
    rep #$20
    .a16
    lda $10
    and #$003F
    sta $14
    asl
    adc $14             ; 3 (f & 63), carry clear
    adc #.loword(wave)
    sta $4322
    lda $14
    asl
    asl
    adc #.loword(ramp_data)
    sta $0104
    adc #112 * 4
    sta $0107
    sep #$20
    .a8
    lda #$0C
    sta $420C
    ; Sprites 0-15.
    ldx #$0000
    ldy #$0000
walk:
    tya
    asl
    asl
    asl
    asl
    clc
    adc $10
    sta $0200,x
    tya
    and #$01
    beq walk_even
    lda $0200,x
    clc
    adc $10
    sta $0200,x
walk_even:
    tya
    asl
    sta $16
    asl
    asl
    clc
    adc $16
    adc #16
    sta $16
    lda $10
    lsr
    and #$0F
    clc
    adc $16
    sta $0201,x
    stz $0202,x
    tya
    and #$07
    asl
    ora #$30
    sta $0203,x
    inx
    inx
    inx
    inx
    iny
    cpy #16
    bne walk
    ; Sprites 16-35: the row.
    lda $10
    and #$10
    beq row_hidden
    lda #180
    bra row_y
row_hidden:
    lda #240
row_y:
    sta $17
    lda $10
    sta $16
row:
    lda $16
    sta $0200,x
    clc
    adc #12
    sta $16
    lda $17
    sta $0201,x
    stz $0202,x
    lda #$32
    sta $0203,x
    inx
    inx
    inx
    inx
    iny
    cpy #36
    bne row
    rts

nmi:
    rep #$30
    pha
    phx
    phy
    sep #$20
    .a8
    lda $4210
    ; The sprite table to OAM.
    OAM_DMA $0200
    ; BG1 scroll.
    lda $10
    sta $210D
    lda $11
    sta $210D
    rep #$20
    .a16
    lda $10
    lsr
    lsr
    sep #$20
    .a8
    sta $210E
    xba
    sta $210E
    lda $213E
    sta $12
    rep #$20
    .a16
    inc $10
    sep #$20
    .a8
    jsr next_frame
    rep #$30
    ply
    plx
    pla
    rti

irq:
    rep #$30
    pha
    sep #$20
    .a8
    lda $4211
    rep #$20
    .a16
    lda $10
    asl
    adc $10
    sep #$20
    .a8
    sta $210E
    xba
    sta $210E
    lda #$01
    sta $2121
    lda $10
    asl
    asl
    eor $12
    sta $2122
    lda $10
    lsr
    and #$7F
    sta $2122
    rep #$30
    pla
    rti

.segment "RODATA"
; Size bits of the sprite table's high part: sprites 1, 3, ..., 15 and
; 16-35 large.
high_table:
    .byte $88, $88, $88, $88, $AA, $AA, $AA, $AA, $AA
ramp_table:
    .byte 16
    .word .loword(hidden_colour)
    .byte $F0
    .word .loword(ramp_data)
    .byte $F0
    .word .loword(ramp_data)
    .byte 0
hidden_colour:
    .byte 255, 255, $FF, $7F
; BG tiles 0-3: row r of tile t has planes 0 and 1 of colours (c + r + t) & 3.
bg_tiles:
.repeat 4, t
.repeat 8, r
    .byte $55 + ((r + t) & 1) * $55
    .byte $33 * (1 + (((r + t) & 3) = 1) + 3 * (((r + t) & 3) = 2) + 2 * (((r + t) & 3) = 3))
.endrepeat
.repeat 16
    .byte 0
.endrepeat
.endrepeat
; Sprite tiles 0 and 1 (and 16 and 17): colour 1 left, 3 right, a last row
; of colour 2.
sprite_tiles:
.repeat 2
.repeat 7
    .byte $FF, $0F
.endrepeat
    .byte $00, $FF
.repeat 16
    .byte 0
.endrepeat
.endrepeat
bg1_map:
.repeat 1024, i
    .word ((i & 31) + 2 * (i >> 5)) & 3
.endrepeat
bg2_map:
.repeat 1024, i
    .word (((i & 31) * 3 + (i >> 5)) & 3) | $0400
.endrepeat
palette:
    .word 2 | (2 << 5) | (8 << 10)
.repeat 255, k
    .word ((k + 1) * 7 & 31) | ((((k + 1) * 3 + 5) & 31) << 5) | (((31 - (k + 1)) & 31) << 10)
.endrepeat
; Colour ramp units (CGADD 0 twice, then the colour), 288 of them.
ramp_data:
.repeat 288, i
    .byte 0, 0
    .word (i & 31) | (((i >> 1) & 31) << 5) | ((31 - (i & 31)) << 10)
.endrepeat
; BG2HOFS triangle wave, one line per entry, 288 entries.
wave:
.repeat 288, i
    .byte 1
    .word (i & 15) ^ (((i >> 4) & 1) * 15)
.endrepeat

SNES_HEADER "QM MOTION FRAMES", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
