; SA-1 cartridge fixture that keeps both processors busy for good: the CPU
; counts in work RAM and copies the SA-1's counter from I-RAM; the SA-1
; multiplies, accumulates into BW-RAM and counts in I-RAM. NMI every frame.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    lda #<sa1_entry
    sta $2203
    lda #>sa1_entry
    sta $2204
    lda #$80
    sta $2226           ; SBWE
    stz $2200           ; release the SA-1
    lda #$80
    sta $4200           ; NMI on
    rep #$20
    .a16
main_loop:
    inc $0020
    lda $3010           ; the SA-1's counter
    sta $0022
    lda $0020
    and #$00FF
    tax
    lda $0020
    sta $7E2000,x
    bra main_loop

nmi:
    rep #$20
    pha
    sep #$20
    lda $4210
    rep #$20
    inc $0024
    pla
    rti

irq:
    rti

sa1_entry:
    BOOT_I16_A8_STACK $07FF
    lda #$FF
    sta $222A
    lda #$80
    sta $2227
    stz $2250
    rep #$20
    .a16
    ldy #0
sa1_loop:
    inc $3010
    lda $3010
    sta $2251           ; MA
    lda #$0123
    sta $2253           ; MB, then the product
    lda $2306
    sta f:$400000,x
    inx
    inx
    cpx #$1000
    bcc sa1_loop
    ldx #0
    bra sa1_loop

SNES_HEADER "QUILLMOOR SA1 BUSY", $23, $35, $05, $03
SNES_VECTORS irq, irq, nmi, irq, irq, nmi, reset, irq
