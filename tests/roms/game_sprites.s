; Heavy game-like fixture: three mode-1 layers that scroll every frame, 128
; large (32 x 32) sprites that all move every frame, three HDMA channels (a
; per-line wave on BG1's horizontal scroll, bands of BG3's horizontal scroll
; and a fixed-colour gradient), colour math of the gradient onto BG2, and a
; sound program playing a looping tune on two voices.
;
; The video memory is filled once with a noise pattern masked per tile row
; (an hourglass, so every layer and sprite has see-through pixels), which
; serves as tile maps, tiles and sprite tiles at once; BG1's map is empty in
; every other block of 4 x 4 tiles and BG3's below its top three rows (a
; status bar), as a game's playfield and status bar are.
;
; Every frame the NMI handler copies the sprite table to OAM by DMA, writes
; the scroll registers of the three layers, points the wave's HDMA table one
; line further on and enables HDMA; the main loop then moves every sprite by
; its own speed.
;
; Work RAM:  $0010 frame counter (16 bits)
;            $0014 the sound program's port 0, copied by the main loop
;            $0016 noise seed (16 bits)
;            $0200 sprite table (544 bytes) copied to OAM
.include "boot.inc"
.include "spc_upload.inc"

FRAME  = $10
PORT0  = $14
SEED   = $16
OAMBUF = $0200
SPRITES = 128

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF              ; forced blank while setting up
    stz FRAME
    stz FRAME + 1

    ; --- The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size

    ; --- All 32 K words of video memory: 16-bit xorshift noise, masked by
    ; the word's tile row.
    lda #$80
    sta $2115               ; step after the high byte
    ldx #$0000
    stx $2116
    rep #$20
    .a16
    lda #$ACE1
    sta SEED
fill_loop:
    XORSHIFT16 SEED
    txa
    and #$0007
    asl a
    tay
    lda SEED
    and row_masks,y
    sta $02
    ; BG1's map: blocks of 4 x 4 tiles, every other one empty.
    cpx #$0400
    bcs not_bg1
    txa
    and #$0084
    beq store
    cmp #$0084
    beq store
    bra blank
not_bg1:
    ; BG3's map: the top three rows only (a status bar); tile 0 of each
    ; tile set see-through.
    cpx #$0860
    bcc store
    cpx #$0C00
    bcc blank
    cpx #$1000
    bcc store
    cpx #$1010
    bcc blank
    cpx #$5000
    bcc store
    cpx #$5008
    bcs store
blank:
    stz $02
store:
    lda $02
    sta $2118
    inx
    cpx #$8000
    bne fill_loop
    sep #$20
    .a8

    ; --- 256 colours.
    PALETTE_256 $2D6B

    ; --- The sprite table from its starting copy.
    ldx #$0000
oam_init:
    lda oam_start,x
    sta OAMBUF,x
    inx
    cpx #544
    bne oam_init

    ; --- Registers.
    lda #$01
    sta $2105               ; mode 1
    stz $2107               ; BG1 map at $0000
    lda #$04
    sta $2108               ; BG2 map at $0400
    lda #$08
    sta $2109               ; BG3 map at $0800
    lda #$11
    sta $210B               ; BG1 and BG2 tiles at $1000
    lda #$05
    sta $210C               ; BG3 tiles at $5000
    lda #$63
    sta $2101               ; OBSEL: 16/32, names at $6000
    lda #$17
    sta $212C               ; main: BG1, BG2, BG3, sprites
    stz $212D               ; sub: nothing
    stz $2130               ; colour math with the fixed colour
    lda #$42
    sta $2131               ; half-add onto BG2

    ; --- HDMA: channel 1 BG1's horizontal scroll per line, channel 2
    ; bands of BG3's, channel 3 the fixed colour.
    lda #$02
    sta $4310
    lda #$0D
    sta $4311
    ldx #wave_table
    stx $4312
    stz $4314
    lda #$02
    sta $4320
    lda #$11
    sta $4321
    ldx #band_table
    stx $4322
    stz $4324
    stz $4330
    lda #$32
    sta $4331
    ldx #colour_table
    stx $4332
    stz $4334

    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on

main:
    wai
    lda $2140
    sta PORT0
    SPRITES_DRIFT OAMBUF, speed_x, speed_y, SPRITES
    bra main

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
    ; BG1 down at half speed, BG2 right at double speed and down, BG3 up.
    rep #$20
    .a16
    lda FRAME
    lsr a
    sep #$20
    .a8
    sta $210E
    xba
    sta $210E
    rep #$20
    .a16
    lda FRAME
    asl a
    sep #$20
    .a8
    sta $210F
    xba
    sta $210F
    rep #$20
    .a16
    lda FRAME
    sep #$20
    .a8
    sta $2110
    xba
    sta $2110
    rep #$20
    .a16
    lda #$0000
    sec
    sbc FRAME
    sep #$20
    .a8
    sta $2112
    xba
    sta $2112
    ; The wave starts one line further on each frame (64 phases).
    rep #$20
    .a16
    lda FRAME
    and #$003F
    sta $00
    asl a
    clc
    adc $00
    clc
    adc #wave_table
    sta $4312
    inc FRAME
    sep #$20
    .a8
    lda #$0E
    sta $420C               ; HDMA channels 1, 2 and 3
    rep #$30
    .a16
    .i16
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
; x, y, tile, attributes of each sprite, then the high table (all large).
oam_start:
    .repeat SPRITES, I
    .byte <(I * 53), <(I * 29 + 8), (I & 3) * 4 + (I & 4) * 16, $30 | ((I & 7) << 1) | (I & $40) | ((I & $20) << 2)
    .endrepeat
    .repeat 32
    .byte $AA
    .endrepeat
speed_x:
    .repeat SPRITES, I
    .byte <(((((I * 37) >> 2) & 3) + 1) * (1 - 2 * (I & 1)))
    .endrepeat
speed_y:
    .repeat SPRITES, I
    .byte <(((((I * 11) >> 1) & 1) + 1) * (1 - 2 * ((I >> 1) & 1)))
    .endrepeat
; One line per entry: a triangle wave of 0-15 pixels, 64 phases + 224 lines.
wave_table:
    .repeat 288, I
    .byte 1
    .word ((I & 16) >> 4) * (31 - 2 * (I & 15)) + (I & 15)
    .endrepeat
    .byte 0
band_table:
    .repeat 14, I
    .byte 16
    .word I * 24
    .endrepeat
    .byte 0
colour_table:
    .repeat 14, I
    .byte 8, $20 | (I * 2)
    .byte 8, $40 | (31 - I * 2)
    .endrepeat
    .byte 0

SPC_TUNE_PROGRAM

SNES_HEADER "QM GAME SPRITES", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
