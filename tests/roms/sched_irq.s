; Frame scheduler fixture: a V-IRQ (line 100) held off by SEI for three
; frames, then delivered after CLI.
;
; Work RAM:  $0012 NMI count   $0040 IRQ count   $0042 IRQ count just before
;            CLI   $0046 IRQ count right after CLI   $0020 busy counter
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    lda #100
    sta $4209
    stz $420A
    lda #$A0
    sta $4200           ; NMI and V-IRQ on
wait3:
    inc $0020
    lda $0012
    cmp #3
    bcc wait3
    lda $0040
    sta $0042
    cli
    nop
    lda $0040
    sta $0046
busy:
    inc $0020
    bra busy

nmi:
    pha
    inc $0012
    lda $4210
    pla
    rti

irq:
    pha
    inc $0040
    lda $4211
    pla
    rti

SNES_HEADER "QM SCHED IRQ", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
