; Mode-7 fixture with many sprites: a full-screen mode-7 plane that turns
; and drifts every frame, filled outside the map with tile 0, under 128
; moving sprites of 16 and 32 pixels (tiles of noise, so most slivers show),
; with a fixed-colour gradient by HDMA added to the sprites, the way a
; mode-7 game's scene stands.
;
; Every frame the NMI handler copies the sprite table to OAM by DMA, writes
; the mode-7 matrix for the current angle and the scroll for the frame;
; the main loop then moves the sprites each by its own step.
;
; Work RAM:  $0010 frame counter (16 bits)
;            $0012 angle (0-255)
;            $0014 the sound program's port 0, copied by the main loop
;            $0016 xorshift state
;            $0200 sprite table (544 bytes) copied to OAM
;            $0500 per-sprite x step, $0580 per-sprite y step
.include "boot.inc"
.include "spc_upload.inc"
.include "mode7.inc"

FRAME  = $10
ANGLE  = $12
PORT0  = $14
SEED   = $16
OAMBUF = $0200
DX     = $0500
DY     = $0580
SPRITES = 128

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF              ; forced blank while setting up
    stz FRAME
    stz FRAME + 1
    stz ANGLE

    ; --- The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size

    ; --- Mode-7 map: 128 x 128 tile numbers in the low bytes, a checker
    ; of diagonal stripes over tiles 0-31.
    stz $2115               ; step after the low byte
    ldx #$0000
    stx $2116
map_loop:
    rep #$20
    .a16
    txa
    asl a
    xba
    and #$00FF              ; row (i >> 7)
    sta $00
    txa
    eor $00
    lsr a
    and #$001F
    sep #$20
    .a8
    sta $2118
    inx
    cpx #16384
    bne map_loop

    ; --- Mode-7 tiles: 32 tiles of 64 pixels in the high bytes.
    lda #$80
    sta $2115               ; step after the high byte
    ldx #$0000
    stx $2116
char_loop:
    rep #$20
    .a16
    txa
    lsr a
    lsr a
    lsr a
    sta $00                 ; pixel row
    txa
    clc
    adc $00
    and #$000F
    sta $00
    txa
    lsr a
    lsr a
    and #$01F0              ; tile * 16
    ora $00
    ora #$0001
    sep #$20
    .a8
    sta $2119
    inx
    cpx #2048
    bne char_loop

    ; --- Sprite tiles at word $6000: 256 tiles of noise.
    lda #$80
    sta $2115
    ldx #$6000
    stx $2116
    rep #$20
    .a16
    lda #$ACE1
    sta SEED
    ldx #$0000
tile_loop:
    XORSHIFT16 SEED
    sta $2118
    inx
    cpx #4096
    bne tile_loop
    sep #$20
    .a8

    ; --- 256 colours.
    PALETTE_256 $2A5F

    ; --- Sprite table: 128 sprites spread over the screen, large sizes
    ; for every other one, and each its own step.
    rep #$20
    .a16
    ldx #$0000
    ldy #$0000
oam_init:
    XORSHIFT16 SEED
    sep #$20
    .a8
    sta OAMBUF,x            ; x
    xba
    and #$BF
    sta OAMBUF + 1,x        ; y (0-191)
    tya
    asl a
    asl a
    sta OAMBUF + 2,x        ; tile 4i
    tya
    and #$07
    asl a
    sta $00
    tya
    and #$30
    ora $00
    sta OAMBUF + 3,x        ; palette i & 7, priority (i >> 4) & 3
    tya
    and #$03
    inc a
    sta DX,y                ; x step 1-4
    tya
    lsr a
    lsr a
    and #$03
    inc a
    sta DY,y                ; y step 1-4
    rep #$20
    .a16
    inx
    inx
    inx
    inx
    iny
    cpy #SPRITES
    bne oam_init
    sep #$20
    .a8
    ldx #$0000
high_init:
    lda #$88
    sta OAMBUF + 512,x
    inx
    cpx #32
    bne high_init

    ; --- Registers.
    lda #$07
    sta $2105               ; mode 7
    lda #$C0
    sta $211A               ; M7SEL: tile 0 outside the map, no flips
    lda #$63
    sta $2101               ; OBSEL: 16/32, names at $6000
    lda #$11
    sta $212C               ; main: BG1 and sprites
    stz $212D
    stz $2130               ; colour math everywhere
    lda #$10
    sta $2131               ; add the fixed colour to the sprites
    lda #$00
    sta $211F
    lda #$02
    sta $211F               ; M7X = $200
    lda #$00
    sta $2120
    lda #$02
    sta $2120               ; M7Y = $200

    ; --- HDMA: channel 1 the fixed colour.
    stz $4310
    lda #$32
    sta $4311
    ldx #colour_table
    stx $4312
    stz $4314

    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on

main:
    wai
    lda $2140
    sta PORT0
    SPRITES_DRIFT OAMBUF, DX, DY, SPRITES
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
    ; The matrix for the angle.
    MODE7_MATRIX ANGLE
    ; The scroll drifts with the frame: H = frame, V = frame * 2.
    lda FRAME
    sta $210D
    lda FRAME + 1
    and #$03
    sta $210D
    lda FRAME
    asl a
    sta $210E
    lda FRAME + 1
    rol a
    and #$03
    sta $210E
    inc ANGLE
    rep #$20
    .a16
    inc FRAME
    sep #$20
    .a8
    lda #$02
    sta $420C               ; HDMA channel 1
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
colour_table:
    .repeat 14, I
    .byte 8, $20 | (I * 2)
    .byte 8, $40 | (31 - I * 2)
    .endrepeat
    .byte 0
MODE7_TABLES

SPC_TUNE_PROGRAM

SNES_HEADER "QM MODE7 SPRITES", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
