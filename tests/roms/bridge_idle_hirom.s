; Idle shapes for the interpreter bridge, laid out at the title's addresses
; (the code is seen both at $00:8000 and at $C0:8000):
;   $C0:8000  reset: native mode, VTIME = 216 with the V-IRQ on, then the
;             vblank polls and the title wait loop
;   $C0:8400  a quiet poll of work RAM (no writes, no volatile reads)
;   $C0:8420  one NOP, then a quiet loop of three instructions
;   $C0:849E  HVBJOY polls: LDA $4212 / BPL, LDA $4212 / BMI
;   $C0:84B2  the title wait loop: LDA $D9 / BEQ -4
;   $C0:84B6  marker write, then the quiet poll
; The IRQ handler acknowledges TIMEUP and, once $D8 is armed, sets $D9.
.include "boot.inc"

.segment "CODE"
.org $8000
reset:
    BOOT_16_STACK
    lda #$0000
    tcd
    sep #$30
    .a8
    .i8
    stz $D9
    lda #216
    sta $4209
    stz $420A
    lda #$20
    sta $4200           ; V-IRQ at line 216
    cli
    jml $C0849E

.res $8400 - *, $EA
quiet:                  ; $8400
    lda $7E1000
    beq quiet
    stp

.res $8420 - *, $EA
    nop                 ; $8420
quiet3:                 ; $8421
    lda $7E1000
    nop
    bra quiet3

.res $849E - *, $EA
vpoll_start:            ; $849E
    lda $4212
    bpl vpoll_start     ; $84A1
vpoll_end:              ; $84A3
    lda $4212
    bmi vpoll_end       ; $84A6
    lda #$01            ; $84A8: arm the IRQ handler's flag
    sta $D8
    bra wait

.res $84B2 - *, $EA
wait:                   ; $84B2
    lda $D9
    beq wait            ; $84B4
    lda #$5A            ; $84B6
    sta $7E0020
    jml $C08400

irq:
    pha
    lda $4211           ; acknowledge TIMEUP
    lda $D8             ; armed at the wait loop: set the flag
    beq irq_done
    sta $D9
irq_done:
    pla
    rti

SNES_HEADER "QUILLMOOR BRIDGE IDLE", $21, $00, $06, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
