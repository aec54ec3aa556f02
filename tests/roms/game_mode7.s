; Game-like fixture: a rotating mode-7 plane, 96 moving sprites, two HDMA
; channels (a fixed-colour gradient and a colour window that narrows down
; the screen), colour math on the plane, the sprites and the backdrop, and a
; sound program playing a looping tune on two voices.
;
; Every frame the NMI handler copies the sprite table to OAM by DMA, writes
; the mode-7 matrix for the current angle (cos, sin, -sin, cos around the
; plane's centre) and steps the angle; the main loop then moves the sprites.
;
; Work RAM:  $0010 frame counter (16 bits)
;            $0012 angle (0-255)
;            $0014 the sound program's port 0, copied by the main loop
;            $0200 sprite table (544 bytes) copied to OAM
.include "boot.inc"
.include "spc_upload.inc"
.include "mode7.inc"

FRAME  = $10
ANGLE  = $12
PORT0  = $14
OAMBUF = $0200
SPRITES = 96

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF              ; forced blank while setting up
    stz FRAME
    stz FRAME + 1
    stz ANGLE

    ; --- The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size

    ; --- Mode-7 map: 128 x 128 tile numbers in the low bytes, diagonal
    ; stripes of tiles 0-15.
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
    clc
    adc $00
    lsr a
    lsr a
    and #$000F
    sep #$20
    .a8
    sta $2118
    inx
    cpx #16384
    bne map_loop

    ; --- Mode-7 tiles: 16 tiles of 64 pixels in the high bytes.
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
    and #$00F0              ; tile * 16
    ora $00
    ora #$0001
    sep #$20
    .a8
    sta $2119
    inx
    cpx #1024
    bne char_loop

    ; --- Sprite tiles at word $6000 by DMA.
    ldx #$6000
    stx $2116
    lda #$01
    sta $4300               ; two registers, $2118/$2119
    lda #$18
    sta $4301
    ldx #sprite_tiles
    stx $4302
    stz $4304
    ldx #128
    stx $4305
    lda #$01
    sta $420B

    ; --- 256 colours.
    PALETTE_256 $1CE7

    ; --- Sprite table: 96 on screen, the rest below it; large sizes for
    ; every other one.
    ldx #$0000
oam_init:
    lda #$F0
    sta OAMBUF + 1,x        ; y off screen
    stz OAMBUF,x
    stz OAMBUF + 2,x
    stz OAMBUF + 3,x
    inx
    inx
    inx
    inx
    cpx #512
    bne oam_init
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
    stz $211A               ; M7SEL: repeat, no flips
    lda #$03
    sta $2101               ; OBSEL: 8/16, names at $6000
    lda #$11
    sta $212C               ; main: BG1 and sprites
    stz $212D
    lda #$20
    sta $2125               ; colour window: window 1
    lda #$10
    sta $2130               ; colour math inside the colour window only
    lda #$31
    sta $2131               ; add the fixed colour to BG1, sprites, backdrop
    lda #$80
    sta $211F
    lda #$01
    sta $211F               ; M7X = $180
    lda #$80
    sta $2120
    lda #$01
    sta $2120               ; M7Y = $180
    lda #$00
    sta $210D
    lda #$01
    sta $210D               ; M7HOFS = $100
    lda #$10
    sta $210E
    lda #$01
    sta $210E               ; M7VOFS = $110

    ; --- HDMA: channel 1 the fixed colour, channel 2 window 1's edges.
    stz $4310
    lda #$32
    sta $4311
    ldx #colour_table
    stx $4312
    stz $4314
    lda #$01
    sta $4320
    lda #$26
    sta $4321
    ldx #window_table
    stx $4322
    stz $4324

    lda #$0F
    sta $2100
    lda #$80
    sta $4200               ; NMI on

main:
    wai
    lda $2140
    sta PORT0
    ; Move the sprites: x = 8i + frame, y = 2i + frame / 2 (inside 16-175).
    ldx #$0000
    ldy #$0000
move_loop:
    tya
    asl a
    asl a
    asl a
    clc
    adc FRAME
    sta OAMBUF,x
    tya
    asl a
    sta $00
    lda FRAME
    lsr a
    clc
    adc $00
    and #$9F
    clc
    adc #16
    sta OAMBUF + 1,x
    tya
    and #$03
    sta OAMBUF + 2,x
    tya
    and #$07
    asl a
    ora #$30
    sta OAMBUF + 3,x
    inx
    inx
    inx
    inx
    iny
    cpy #SPRITES
    bne move_loop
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
    inc ANGLE
    rep #$20
    .a16
    inc FRAME
    sep #$20
    .a8
    lda #$06
    sta $420C               ; HDMA channels 1 and 2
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
    .byte 8, $80 | (31 - I * 2)
    .endrepeat
    .byte 0
window_table:
    .repeat 14, I
    .byte 16, I * 8, 255 - I * 8
    .endrepeat
    .byte 0
sprite_tiles:
    .byte $3C, $C3, $7E, $61, $7E, $30, $7E, $18, $7E, $C3, $7E, $61, $7E, $30, $3C, $18
    .byte $18, $81, $30, $81, $18, $81, $30, $81, $18, $81, $30, $81, $18, $81, $30, $81
    .byte $2D, $D3, $6F, $71, $6F, $30, $6F, $18, $6F, $D3, $6F, $71, $6F, $30, $2D, $18
    .byte $18, $81, $30, $81, $18, $83, $30, $83, $18, $85, $30, $85, $18, $87, $30, $87
    .byte $1E, $E3, $5C, $61, $5C, $30, $5C, $38, $5C, $E3, $5C, $61, $5C, $30, $1E, $38
    .byte $18, $81, $30, $83, $18, $85, $30, $87, $18, $89, $30, $8B, $18, $8D, $30, $8F
    .byte $0F, $F3, $4D, $71, $4D, $30, $4D, $38, $4D, $F3, $4D, $71, $4D, $30, $0F, $38
    .byte $18, $81, $30, $83, $18, $87, $30, $89, $18, $8D, $30, $8F, $18, $93, $30, $95
MODE7_TABLES

SPC_TUNE_PROGRAM

SNES_HEADER "QM GAME MODE7", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
