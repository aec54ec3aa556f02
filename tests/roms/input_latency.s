; Input-lag fixture: counts frames in NMI and, with the automatic pad read on,
; keeps the frame number at which it first sees a button pressed. Like a game
; that queues its input, it acts on that press five frames later: the NMI then
; keeps the frame number of the effect and turns the backdrop white. Only the
; backdrop is on screen (black until then).
;   $7E:0000 frame counter (word, counted in NMI)
;   $7E:0002 frame number of the first press seen (word)
;   $7E:0004 1 once a press was seen (word)
;   $7E:0006 frame number at which the backdrop turned white (word, 0 before)
.include "boot.inc"

LAG = 5

.segment "CODE"
reset:
    BOOT_16_STACK
    lda #$0000
    tcd
    STZ_ALL $00, $02, $04, $06
    sep #$20
    .a8
    FORCED_BLANK        ; while the palette is set
    stz $2121
    stz $2122
    stz $2122           ; backdrop black
    stz $212C
    stz $212D           ; no layers: the backdrop only
    DISPLAY_ON
    lda #$81
    sta $4200           ; NMI and the automatic pad read

main:
    wai
wait_read:
    lda $4212
    and #$01
    bne wait_read       ; the automatic read is still going
    rep #$20
    .a16
    lda $04
    bne seen
    lda $4218
    beq seen
    lda $00
    sta $02
    lda #$0001
    sta $04
seen:
    sep #$20
    .a8
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    inc $00
    lda $04
    beq nmi_out
    lda $06
    bne nmi_out
    lda $00
    sec
    sbc $02
    cmp #LAG
    bcc nmi_out
    lda $00
    sta $06
    sep #$20
    .a8
    stz $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122           ; backdrop white
    rep #$20
    .a16
nmi_out:
    sep #$20
    .a8
    lda $4210           ; acknowledge the NMI
    rep #$30
    .a16
    pla
    rti

irq:
    rti

SNES_HEADER "QUILLMOOR INPUT LAG", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
