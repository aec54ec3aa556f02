; SA-1 board of 512 KiB whose CPU waits for a beam line by the latched
; counter ($2137, then $213D) from ROM for good, while the SA-1, released
; at $E800, runs a NOP / BRA loop from ROM too: the two share the ROM bus
; at every step of the wait.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    rep #$38
    STACK_AT
    sep #$20
    lda #<sa1_entry
    sta $2203           ; the SA-1's reset vector
    lda #>sa1_entry
    sta $2204
    stz $2200           ; release the SA-1
beam_wait:
    lda $2137           ; latch the beam
    lda $213D           ; the latched line's low byte
    cmp #$53
    bcs beam_wait
    bra beam_wait

irq:
    rti

.segment "SA1CODE"
sa1_entry:
    nop
    bra sa1_entry

SNES_HEADER "QUILLMOOR SA1 BEAM", $23, $35, $09, $00
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
