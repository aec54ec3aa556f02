; Frame scheduler fixture: WAI with no interrupt source at all (NMI and
; timer IRQs off). $0030 counts passes behind the WAI and must stay 0.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    sep #$30
    SCREEN_OFF
    lda #$77
    sta $0031           ; reached the WAI loop
halt:
    wai
    inc $0030
    bra halt

vec:
    rti

SNES_HEADER "QM SCHED WAI IDLE", $20, $00, $05, $00
SNES_VECTORS vec, vec, vec, vec, vec, vec, reset, vec
