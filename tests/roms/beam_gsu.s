; SuperFX frame fixture: every frame the CPU has the coprocessor draw into
; its RAM, waits for it, waits for a beam line by the latched counter
; (`LDA $2137 / LDA $213D / CMP #imm / BNE`, from work RAM as such games
; do, since the coprocessor holds the ROM while it runs) and then sends the
; whole 24 KB bitmap (256 x 192, 16 colours, the coprocessor's tile order)
; from the coprocessor's RAM to video memory by DMA under forced blank.
;
; The coprocessor program plots eight rows of 256 pixels from row R2 in
; colour R0 and stops; the CPU sets both before each start, so a band of
; rows in a new colour moves down the bitmap frame by frame. BG1 (mode 1)
; shows the bitmap through a map laid out in the coprocessor's tile order.
;
; Work RAM:  $0010 frame counter (16 bits)   $0012 band row (16 bits)
;            $0016 noise seed (16 bits)      $0300 the frame routine
.include "boot.inc"

FRAME   = $10
ROW     = $12
SEED    = $16
ROUTINE = $0300
BEAM_LINE = $E1             ; the first line of vertical blank

; The coprocessor's screen mode: 16 colours, 192 rows; with and without
; its hold on ROM and RAM.
SCMR_CPU = $21
SCMR_GSU = $39

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    stz FRAME
    stz FRAME + 1
    stz ROW
    stz ROW + 1

    ; --- The coprocessor: 21 MHz, IRQ masked, screen at the start of its RAM.
    lda #$01
    sta $3039
    lda #$A0
    sta $3037
    stz $3038
    stz $3034
    lda #SCMR_CPU
    sta $303A

    ; --- Its RAM: the 24 KB bitmap filled with noise by the CPU.
    rep #$20
    .a16
    lda #$6B4D
    sta SEED
    ldx #$0000
ram_fill:
    XORSHIFT16 SEED
    sta $700000,x
    inx
    inx
    cpx #$6000
    bne ram_fill

    ; --- BG1's map at word $3800: column c, row r shows tile c * 24 + r
    ; (rows 24-31 tile 0).
    sep #$20
    .a8
    lda #$80
    sta $2115
    ldx #$3800
    stx $2116
    rep #$20
    .a16
    ldy #$0000              ; row
map_row:
    ldx #$0000              ; column
    tya
map_col:
    cpy #24
    bcc :+
    lda #$0000
:   sta $2118
    clc
    adc #24
    inx
    cpx #32
    bne map_col
    iny
    cpy #32
    bne map_row
    sep #$20
    .a8

    PALETTE_256 $0C63

    ; --- The frame routine to work RAM.
    ldx #$0000
copy_routine:
    lda routine_start,x
    sta ROUTINE,x
    inx
    cpx #routine_end - routine_start
    bne copy_routine

    lda #$01
    sta $2105               ; mode 1
    lda #$38
    sta $2107               ; BG1 map at $3800
    stz $210B               ; BG1 tiles at $0000
    lda #$01
    sta $212C               ; main: BG1
    stz $212D
    lda #$0F
    sta $2100

main:
    ; Band row and colour for this frame, then the frame routine.
    rep #$20
    .a16
    lda ROW
    sta $3004               ; R2: first row
    lda FRAME
    and #$000F
    ora #$0001
    sta $3000               ; R0: colour
    sep #$20
    .a8
    lda #<gsu_code
    sta $301E
    lda #>gsu_code
    jsr ROUTINE             ; starts it (R15 high byte), waits, waits for the line

    ; --- The bitmap to video memory: 24 KB from $70:0000 by DMA channel 0.
    lda #$80
    sta $2100
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300               ; two registers
    lda #$18
    sta $4301
    ldx #$0000
    stx $4302
    lda #$70
    sta $4304
    ldx #$6000
    stx $4305
    lda #$01
    sta $420B
    lda #$0F
    sta $2100

    rep #$20
    .a16
    inc FRAME
    lda ROW
    clc
    adc #8
    cmp #192
    bcc :+
    lda #$0000
:   sta ROW
    sep #$20
    .a8
    bra main

; Run from work RAM at ROUTINE: gives the coprocessor ROM and RAM, starts it
; (A = the high byte of its start address), waits for it to stop, takes
; them back and waits for the beam line.
routine_start:
    .org ROUTINE
    pha
    lda #SCMR_GSU
    sta $303A
    pla
    sta $301F               ; GO
gsu_wait:
    lda $3030
    and #$20
    bne gsu_wait
    lda #SCMR_CPU
    sta $303A
beam_wait:
    lda $2137
    lda $213D
    cmp #BEAM_LINE
    bne beam_wait
    rts
    .reloc
routine_end:

vec:
    rti

; Coprocessor program: eight rows of 256 pixels from row R2 in colour R0.
gsu_code:
    .byte $02                   ; CACHE
    .byte $4E                   ; COLOR
    .byte $A3, $08              ; IBT R3,#8
gsu_outer:
    .byte $A1, $00              ; IBT R1,#0
    .byte $FC, $00, $01         ; IWT R12,#256
    .byte $FD, <gsu_inner, >gsu_inner ; IWT R13,#gsu_inner
gsu_inner:
    .byte $4C                   ; PLOT
    .byte $3C                   ; LOOP
    .byte $01                   ; NOP (delay slot)
    .byte $D2                   ; INC R2
    .byte $E3                   ; DEC R3
    .byte $08, <(gsu_outer - (* + 1)) ; BNE gsu_outer
    .byte $01                   ; NOP (delay slot)
    .byte $00                   ; STOP
    .byte $01                   ; NOP

SNES_HEADER "QM BEAM GSU", $20, $13, $08, $00
SNES_VECTORS vec, vec, vec, vec, vec, vec, reset, vec
