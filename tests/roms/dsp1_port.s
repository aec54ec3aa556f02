; DSP-1 cartridge fixture: talks to the DSP-1 through DR ($6000) and SR
; ($7000) in 16-bit mode. Two commands of two input words each; the firmware
; given to the test answers each with two words. Results go to $7E:0110-0117
; (low byte first), then $A5 to $7E:01FF.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    stz $4200

    ldx #$0000
next_command:
    jsr wait_rqm
    lda inputs,x
    sta $6000
    lda inputs+1,x
    sta $6000
    jsr wait_rqm
    lda inputs+2,x
    sta $6000
    lda inputs+3,x
    sta $6000
    jsr wait_rqm
    lda $6000
    sta $0110,x
    lda $6000
    sta $0111,x
    jsr wait_rqm
    lda $6000
    sta $0112,x
    lda $6000
    sta $0113,x
    inx
    inx
    inx
    inx
    cpx #8
    bne next_command
    lda #$A5
    sta $01FF
forever:
    bra forever

; Waits until the DSP requests a transfer (RQM, bit 7 of SR's high byte).
wait_rqm:
    lda $7000
    bpl wait_rqm
    rts

nmi:
irq:
    rti

inputs:
    .word $4000, $2000     ; 0.5 x 0.25
    .word $C000, $4000     ; -0.5 x 0.5

SNES_HEADER "QUILLMOOR DSP1 TEST", $20, $03, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
