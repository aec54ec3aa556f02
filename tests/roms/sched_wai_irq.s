; Frame scheduler fixture: a timer IRQ (V-IRQ at line 50) wakes WAI.
; Phase 1 (I clear): the IRQ is taken and the code behind the WAI counts the
; wake-ups in $0030; the handler counts in $0040. After four wake-ups, phase
; 2 (I set): WAI still ends at the IRQ line but no handler runs; the code
; behind it acknowledges the IRQ itself and counts in $0032.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    sep #$30
    FORCED_BLANK
    lda #50
    sta $4209
    stz $420A
    lda #$20
    sta $4200           ; V-IRQ only
    cli
phase1:
    wai
    inc $0030
    lda $0030
    cmp #4
    bcc phase1
    sei
phase2:
    wai
    lda $4211
    inc $0032
    bra phase2

irq:
    pha
    inc $0040
    lda $4211
    pla
    rti

SNES_HEADER "QM SCHED WAI IRQ", $20, $00, $05, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
