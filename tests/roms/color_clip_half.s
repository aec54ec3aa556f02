; The colour window clipping the main screen to black with halved colour
; math: inside the clipped region the operand is taken whole.
;
; Mode 0. BG1 (main screen only) covers BG rows 0-127 with eight vertical
; bars 32 pixels wide, bar p in colour 1 of palette p (CGRAM 4p + 1); below
; it the main screen shows the backdrop. BG2 (sub screen only) covers
; columns 0-127 with its colour 1 (CGRAM 33); in columns 128-255 the sub
; screen is transparent. Colour window 1 spans columns 64-191. Colour math
; applies to BG1 and the backdrop. The fixed colour is red 9, green 17,
; blue 28.
;
; Every fourth NMI selects the next of six cases (CGWSEL, CGADSUB):
;   0: $82 $61  clip inside, sub screen, add, half
;   1: $80 $61  clip inside, fixed colour, add, half
;   2: $42 $61  clip outside, sub screen, add, half
;   3: $C2 $61  clip always, sub screen, add, half
;   4: $82 $E1  clip inside, sub screen, subtract, half
;   5: $92 $61  clip inside, no math outside, sub screen, add, half
;
; Work RAM:  $0010 NMI count   $0012 frames in this case   $0030 case
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    STZ_ALL $10, $11, $12, $30, $31
    lda #$80
    sta $2115
    ; BG1 map at word $0000: rows 0-15 tile 1 with palette column / 4,
    ; rows 16-31 tile 0.
    stz $2116
    stz $2117
    ldx #$0000
bg1_map:
    cpx #512
    bcc bg1_bar
    stz $2118
    stz $2119
    bra bg1_next
bg1_bar:
    lda #$01
    sta $2118
    txa
    and #$1C
    sta $2119
bg1_next:
    inx
    cpx #1024
    bne bg1_map
    ; BG2 map at word $0400: columns 0-15 tile 1, columns 16-31 tile 0.
    stz $2116
    lda #$04
    sta $2117
    ldx #$0000
bg2_map:
    txa
    and #$10
    bne bg2_empty
    lda #$01
    sta $2118
    bra bg2_high
bg2_empty:
    stz $2118
bg2_high:
    stz $2119
    inx
    cpx #1024
    bne bg2_map
    ; Characters at word $1000: tile 0 empty, tile 1 all colour 1.
    stz $2116
    lda #$10
    sta $2117
    ldx #$0000
tile0:
    stz $2118
    stz $2119
    inx
    cpx #8
    bne tile0
    ldx #$0000
tile1:
    lda #$FF
    sta $2118
    stz $2119
    inx
    cpx #8
    bne tile1
    ; Bar colours: colour 1 of palettes 0-7.
    ldx #$0000
bar_colours:
    txa
    asl a
    inc a
    sta $2121
    lda bar_colour_of,x
    sta $2122
    lda bar_colour_of+1,x
    sta $2122
    inx
    inx
    cpx #16
    bne bar_colours
    ; Backdrop red 5 green 9 blue 14, BG2 colour 1 red 13 green 25 blue 3.
    stz $2121
    lda #<(5 | (9 << 5) | (14 << 10))
    sta $2122
    lda #>(5 | (9 << 5) | (14 << 10))
    sta $2122
    lda #33
    sta $2121
    lda #<(13 | (25 << 5) | (3 << 10))
    sta $2122
    lda #>(13 | (25 << 5) | (3 << 10))
    sta $2122
    stz $2105           ; mode 0
    stz $2107           ; BG1 map at $0000
    lda #$04
    sta $2108           ; BG2 map at $0400
    lda #$11
    sta $210B           ; BG1 and BG2 characters at $1000
    lda #$01
    sta $212C           ; BG1 on the main screen
    lda #$02
    sta $212D           ; BG2 on the sub screen
    lda #64
    sta $2126           ; window 1 from column 64
    lda #191
    sta $2127           ; to column 191
    lda #$20
    sta $2125           ; the colour window is window 1
    lda #$20 | 9
    sta $2132
    lda #$40 | 17
    sta $2132
    lda #$80 | 28
    sta $2132
    jsr apply_case
    DISPLAY_ON
    lda #$80
    sta $4200
    WAIT_FOREVER

.a8
.i16
apply_case:
    ldx $30
    lda cgwsel_of,x
    sta $2130
    lda cgadsub_of,x
    sta $2131
    rts

nmi:
    rep #$30
    pha
    phx
    sep #$20
    lda $4210
    rep #$20
    inc $10
    sep #$20
    inc $12
    lda $12
    cmp #4
    bcc nmi_same
    stz $12
    inc $30
    lda $30
    cmp #6
    bcc nmi_same
    stz $30
nmi_same:
    jsr apply_case
    rep #$30
    plx
    pla
    rti

.segment "RODATA"
cgwsel_of:
    .byte $82, $80, $42, $C2, $82, $92
cgadsub_of:
    .byte $61, $61, $61, $61, $E1, $61
bar_colour_of:
    .word 2 | (4 << 5) | (6 << 10)
    .word 20 | (10 << 5) | (31 << 10)
    .word 7 | (30 << 5) | (16 << 10)
    .word 31 | (0 << 5) | (12 << 10)
    .word 10 | (10 << 5) | (10 << 10)
    .word 0 | (22 << 5) | (5 << 10)
    .word 16 | (16 << 5) | (0 << 10)
    .word 25 | (3 << 5) | (19 << 10)

SNES_HEADER "QM COLOR CLIP HALF", $20, $00, $05, $00
SNES_VECTORS nmi, nmi, nmi, nmi, nmi, nmi, reset, nmi
