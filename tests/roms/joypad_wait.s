; Pad-wait fixture: a "press A" screen that reads the pad straight from the
; automatic-read registers, with NMI and the automatic read on. Every frame
; the CPU waits for the frame's automatic read to end (`LDA $4212 / BIT #$01
; / BNE`), steps a colour on, waits for the vertical blank to end (HVBJOY),
; and then, for the rest of the frame, waits for the A button on $4218
; (`LDA $4218 / BPL`) or for the next vertical blank. With no button held it
; spends most of every frame in that last wait. The NMI handler counts the
; frames and writes the backdrop colour.
;
; A press (A held in a frame after a frame without it) is counted, its frame
; number kept, and the backdrop turns from the stepping colour to white, or
; back, for each press. Only the backdrop is on screen.
;
; Work RAM:  $0010 frame counter (16 bits, counted in NMI)
;            $0012 the stepping colour (16 bits)
;            $0014 presses seen (16 bits)
;            $0016 frame number of the last press (16 bits)
;            $0018 1 while A is held since the last press
;            $0019 1 while the backdrop shows white
.include "boot.inc"

FRAME   = $10
COLOUR  = $12
PRESSES = $14
PRESSED = $16
HELD    = $18
WHITE   = $19

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    STZ_ALL FRAME, FRAME + 1, COLOUR, COLOUR + 1, PRESSES, PRESSES + 1, PRESSED, PRESSED + 1
    STZ_ALL HELD, WHITE
    stz $2121
    stz $2122
    stz $2122               ; backdrop black
    stz $212C
    stz $212D               ; no layers: the backdrop only
    DISPLAY_ON
    lda #$81
    sta $4200               ; NMI and the automatic pad read
    lda $4210               ; the flag cleared before the first wait

main:
wait_read:                  ; the frame's automatic read (it begins with the vertical blank)
    lda $4212
    bit #$01
    bne wait_read

    ; --- A little work: the colour steps on.
    rep #$20
    .a16
    lda COLOUR
    clc
    adc #$0421
    and #$7FFF
    sta COLOUR
    sep #$20
    .a8

wait_display:               ; the vertical blank's end
    lda $4212
    bmi wait_display

wait_pad:                   ; A, or the next vertical blank
    lda $4212
    bmi no_press            ; vertical blank: the frame went by without A
    lda $4218
    bpl wait_pad

    ; --- A is held.
    lda HELD
    bne wait_vblank         ; held since the last press
    lda #$01
    sta HELD
    lda WHITE
    eor #$01
    sta WHITE
    rep #$20
    .a16
    inc PRESSES
    lda FRAME
    sta PRESSED
    sep #$20
    .a8
wait_vblank:                ; the rest of the frame
    lda $4212
    bpl wait_vblank
    bra main

no_press:
    stz HELD
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    inc FRAME
    sep #$20
    .a8
    stz $2121
    lda WHITE
    beq :+
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122               ; white
    bra nmi_out
:   lda COLOUR
    sta $2122
    lda COLOUR + 1
    sta $2122               ; the stepping colour
nmi_out:
    lda $4210               ; acknowledge the NMI
    rep #$30
    .a16
    pla
    rti

vec:
    rti

SNES_HEADER "QM JOYPAD WAIT", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
