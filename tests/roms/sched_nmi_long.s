; Frame scheduler fixture: an NMI handler that runs longer than a frame. Its
; outer pass (the busy flag clear) sets the flag, counts 15,000 rounds of
; DEX / BNE (about a frame and a half), counts a long pass done and clears
; the flag; the NMIs that come meanwhile nest inside it and only count. From
; the third long pass on the outer pass first clears I, and the V-IRQ at
; line 100 is taken inside it too; before that the IRQ waits for its RTI.
;
; Work RAM:  $0012 NMI count (16-bit)     $0014 long passes done (16-bit)
;            $0016 busy flag (16-bit)     $0018 NMIs nested in a long pass (16-bit)
;            $001A S in a nested NMI (16-bit)
;            $001C $EE when a vector other than NMI, IRQ and reset was taken
;            $0020 IRQ count (16-bit)     $0022 IRQs inside a long pass (16-bit)
;            $0024 S in an IRQ inside a long pass (16-bit)
;            $0026 main loop passes (16-bit)  $0028 S in the main loop (16-bit)
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    FORCED_BLANK
    lda #100
    sta $4209
    stz $420A
    lda #$A0
    sta $4200           ; NMI and V-IRQ on
    rep #$30
    .a16
    .i16
    cli
main:
    tsx
    stx $0028
    inc $0026
    bra main

nmi:
    rep #$30
    .a16
    .i16
    pha
    phx
    sep #$20
    .a8
    lda $4210
    rep #$20
    .a16
    inc $0012
    lda $0016
    beq outer
    inc $0018           ; nested in a long pass
    tsx
    stx $001A
    bra nmi_out
outer:
    inc $0016
    lda $0014
    cmp #2
    bcc long
    cli
long:
    ldx #15000
rounds:
    dex
    bne rounds
    inc $0014
    stz $0016
nmi_out:
    plx
    pla
    rti

irq:
    rep #$30
    .a16
    .i16
    pha
    phx
    sep #$20
    .a8
    lda $4211           ; acknowledge
    rep #$20
    .a16
    inc $0020
    lda $0016
    beq irq_out
    inc $0022
    tsx
    stx $0024
irq_out:
    plx
    pla
    rti

wrong:
    sep #$20
    .a8
    lda #$EE
    sta f:$00001C
    rti

SNES_HEADER "QM SCHED NMI LONG", $20, $00, $05, $00
SNES_VECTORS wrong, wrong, nmi, irq, wrong, wrong, reset, wrong
