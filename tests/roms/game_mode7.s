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
    rep #$20
    .a16
    lda ANGLE
    and #$00FF
    asl a
    tax
    sep #$20
    .a8
    lda cos_table,x
    sta $211B
    lda cos_table + 1,x
    sta $211B
    lda sin_table,x
    sta $211C
    lda sin_table + 1,x
    sta $211C
    lda nsin_table,x
    sta $211D
    lda nsin_table + 1,x
    sta $211D
    lda cos_table,x
    sta $211E
    lda cos_table + 1,x
    sta $211E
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
sin_table:
    .word $0000, $0006, $000D, $0013, $0019, $001F, $0026, $002C, $0032, $0038, $003E, $0044, $004A, $0050, $0056, $005C
    .word $0062, $0068, $006D, $0073, $0079, $007E, $0084, $0089, $008E, $0093, $0098, $009D, $00A2, $00A7, $00AC, $00B1
    .word $00B5, $00B9, $00BE, $00C2, $00C6, $00CA, $00CE, $00D1, $00D5, $00D8, $00DC, $00DF, $00E2, $00E5, $00E7, $00EA
    .word $00ED, $00EF, $00F1, $00F3, $00F5, $00F7, $00F8, $00FA, $00FB, $00FC, $00FD, $00FE, $00FF, $00FF, $0100, $0100
    .word $0100, $0100, $0100, $00FF, $00FF, $00FE, $00FD, $00FC, $00FB, $00FA, $00F8, $00F7, $00F5, $00F3, $00F1, $00EF
    .word $00ED, $00EA, $00E7, $00E5, $00E2, $00DF, $00DC, $00D8, $00D5, $00D1, $00CE, $00CA, $00C6, $00C2, $00BE, $00B9
    .word $00B5, $00B1, $00AC, $00A7, $00A2, $009D, $0098, $0093, $008E, $0089, $0084, $007E, $0079, $0073, $006D, $0068
    .word $0062, $005C, $0056, $0050, $004A, $0044, $003E, $0038, $0032, $002C, $0026, $001F, $0019, $0013, $000D, $0006
    .word $0000, $FFFA, $FFF3, $FFED, $FFE7, $FFE1, $FFDA, $FFD4, $FFCE, $FFC8, $FFC2, $FFBC, $FFB6, $FFB0, $FFAA, $FFA4
    .word $FF9E, $FF98, $FF93, $FF8D, $FF87, $FF82, $FF7C, $FF77, $FF72, $FF6D, $FF68, $FF63, $FF5E, $FF59, $FF54, $FF4F
    .word $FF4B, $FF47, $FF42, $FF3E, $FF3A, $FF36, $FF32, $FF2F, $FF2B, $FF28, $FF24, $FF21, $FF1E, $FF1B, $FF19, $FF16
    .word $FF13, $FF11, $FF0F, $FF0D, $FF0B, $FF09, $FF08, $FF06, $FF05, $FF04, $FF03, $FF02, $FF01, $FF01, $FF00, $FF00
    .word $FF00, $FF00, $FF00, $FF01, $FF01, $FF02, $FF03, $FF04, $FF05, $FF06, $FF08, $FF09, $FF0B, $FF0D, $FF0F, $FF11
    .word $FF13, $FF16, $FF19, $FF1B, $FF1E, $FF21, $FF24, $FF28, $FF2B, $FF2F, $FF32, $FF36, $FF3A, $FF3E, $FF42, $FF47
    .word $FF4B, $FF4F, $FF54, $FF59, $FF5E, $FF63, $FF68, $FF6D, $FF72, $FF77, $FF7C, $FF82, $FF87, $FF8D, $FF93, $FF98
    .word $FF9E, $FFA4, $FFAA, $FFB0, $FFB6, $FFBC, $FFC2, $FFC8, $FFCE, $FFD4, $FFDA, $FFE1, $FFE7, $FFED, $FFF3, $FFFA
cos_table:
    .word $0100, $0100, $0100, $00FF, $00FF, $00FE, $00FD, $00FC, $00FB, $00FA, $00F8, $00F7, $00F5, $00F3, $00F1, $00EF
    .word $00ED, $00EA, $00E7, $00E5, $00E2, $00DF, $00DC, $00D8, $00D5, $00D1, $00CE, $00CA, $00C6, $00C2, $00BE, $00B9
    .word $00B5, $00B1, $00AC, $00A7, $00A2, $009D, $0098, $0093, $008E, $0089, $0084, $007E, $0079, $0073, $006D, $0068
    .word $0062, $005C, $0056, $0050, $004A, $0044, $003E, $0038, $0032, $002C, $0026, $001F, $0019, $0013, $000D, $0006
    .word $0000, $FFFA, $FFF3, $FFED, $FFE7, $FFE1, $FFDA, $FFD4, $FFCE, $FFC8, $FFC2, $FFBC, $FFB6, $FFB0, $FFAA, $FFA4
    .word $FF9E, $FF98, $FF93, $FF8D, $FF87, $FF82, $FF7C, $FF77, $FF72, $FF6D, $FF68, $FF63, $FF5E, $FF59, $FF54, $FF4F
    .word $FF4B, $FF47, $FF42, $FF3E, $FF3A, $FF36, $FF32, $FF2F, $FF2B, $FF28, $FF24, $FF21, $FF1E, $FF1B, $FF19, $FF16
    .word $FF13, $FF11, $FF0F, $FF0D, $FF0B, $FF09, $FF08, $FF06, $FF05, $FF04, $FF03, $FF02, $FF01, $FF01, $FF00, $FF00
    .word $FF00, $FF00, $FF00, $FF01, $FF01, $FF02, $FF03, $FF04, $FF05, $FF06, $FF08, $FF09, $FF0B, $FF0D, $FF0F, $FF11
    .word $FF13, $FF16, $FF19, $FF1B, $FF1E, $FF21, $FF24, $FF28, $FF2B, $FF2F, $FF32, $FF36, $FF3A, $FF3E, $FF42, $FF47
    .word $FF4B, $FF4F, $FF54, $FF59, $FF5E, $FF63, $FF68, $FF6D, $FF72, $FF77, $FF7C, $FF82, $FF87, $FF8D, $FF93, $FF98
    .word $FF9E, $FFA4, $FFAA, $FFB0, $FFB6, $FFBC, $FFC2, $FFC8, $FFCE, $FFD4, $FFDA, $FFE1, $FFE7, $FFED, $FFF3, $FFFA
    .word $0000, $0006, $000D, $0013, $0019, $001F, $0026, $002C, $0032, $0038, $003E, $0044, $004A, $0050, $0056, $005C
    .word $0062, $0068, $006D, $0073, $0079, $007E, $0084, $0089, $008E, $0093, $0098, $009D, $00A2, $00A7, $00AC, $00B1
    .word $00B5, $00B9, $00BE, $00C2, $00C6, $00CA, $00CE, $00D1, $00D5, $00D8, $00DC, $00DF, $00E2, $00E5, $00E7, $00EA
    .word $00ED, $00EF, $00F1, $00F3, $00F5, $00F7, $00F8, $00FA, $00FB, $00FC, $00FD, $00FE, $00FF, $00FF, $0100, $0100
nsin_table:
    .word $0000, $FFFA, $FFF3, $FFED, $FFE7, $FFE1, $FFDA, $FFD4, $FFCE, $FFC8, $FFC2, $FFBC, $FFB6, $FFB0, $FFAA, $FFA4
    .word $FF9E, $FF98, $FF93, $FF8D, $FF87, $FF82, $FF7C, $FF77, $FF72, $FF6D, $FF68, $FF63, $FF5E, $FF59, $FF54, $FF4F
    .word $FF4B, $FF47, $FF42, $FF3E, $FF3A, $FF36, $FF32, $FF2F, $FF2B, $FF28, $FF24, $FF21, $FF1E, $FF1B, $FF19, $FF16
    .word $FF13, $FF11, $FF0F, $FF0D, $FF0B, $FF09, $FF08, $FF06, $FF05, $FF04, $FF03, $FF02, $FF01, $FF01, $FF00, $FF00
    .word $FF00, $FF00, $FF00, $FF01, $FF01, $FF02, $FF03, $FF04, $FF05, $FF06, $FF08, $FF09, $FF0B, $FF0D, $FF0F, $FF11
    .word $FF13, $FF16, $FF19, $FF1B, $FF1E, $FF21, $FF24, $FF28, $FF2B, $FF2F, $FF32, $FF36, $FF3A, $FF3E, $FF42, $FF47
    .word $FF4B, $FF4F, $FF54, $FF59, $FF5E, $FF63, $FF68, $FF6D, $FF72, $FF77, $FF7C, $FF82, $FF87, $FF8D, $FF93, $FF98
    .word $FF9E, $FFA4, $FFAA, $FFB0, $FFB6, $FFBC, $FFC2, $FFC8, $FFCE, $FFD4, $FFDA, $FFE1, $FFE7, $FFED, $FFF3, $FFFA
    .word $0000, $0006, $000D, $0013, $0019, $001F, $0026, $002C, $0032, $0038, $003E, $0044, $004A, $0050, $0056, $005C
    .word $0062, $0068, $006D, $0073, $0079, $007E, $0084, $0089, $008E, $0093, $0098, $009D, $00A2, $00A7, $00AC, $00B1
    .word $00B5, $00B9, $00BE, $00C2, $00C6, $00CA, $00CE, $00D1, $00D5, $00D8, $00DC, $00DF, $00E2, $00E5, $00E7, $00EA
    .word $00ED, $00EF, $00F1, $00F3, $00F5, $00F7, $00F8, $00FA, $00FB, $00FC, $00FD, $00FE, $00FF, $00FF, $0100, $0100
    .word $0100, $0100, $0100, $00FF, $00FF, $00FE, $00FD, $00FC, $00FB, $00FA, $00F8, $00F7, $00F5, $00F3, $00F1, $00EF
    .word $00ED, $00EA, $00E7, $00E5, $00E2, $00DF, $00DC, $00D8, $00D5, $00D1, $00CE, $00CA, $00C6, $00C2, $00BE, $00B9
    .word $00B5, $00B1, $00AC, $00A7, $00A2, $009D, $0098, $0093, $008E, $0089, $0084, $007E, $0079, $0073, $006D, $0068
    .word $0062, $005C, $0056, $0050, $004A, $0044, $003E, $0038, $0032, $002C, $0026, $001F, $0019, $0013, $000D, $0006

SPC_TUNE_PROGRAM

SNES_HEADER "QM GAME MODE7", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
