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

SNES_HEADER "QM MODE7 SPRITES", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
