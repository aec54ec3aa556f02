; Wait loops whose end follows from the clock alone, one after another in
; a loop of its own: RDNMI polled by BIT in ROM, HVBJOY polled for the end
; and the start of vertical blank, TIMEUP polled for a V-timer at line 100
; (the IRQ masked, so only the flag tells), the RDNMI poll again from a
; copy in work RAM, and a wait for line 100 by the latched beam counter
; (LDA $2137 / LDA $213D / CMP / BNE: the latch clears the flip-flop, so the
; low byte is read each time). NMI stays off; the flags are polled only.
;
; Work RAM:  $0020 rounds of the four waits (16-bit)
;            $7E:0100 the work-RAM copy of the RDNMI poll (BIT / BPL / RTL)
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    stz $20
    stz $21
    ldx #$0000
copy:
    lda ram_poll,x
    sta f:$7E0100,x
    inx
    cpx #ram_poll_end - ram_poll
    bne copy
    lda #100
    sta $4209               ; VTIME = 100
    stz $420A
    lda #$20
    sta $4200               ; the V-timer on, NMI off; IRQs masked (SEI)
    DISPLAY_ON
main:
rdnmi:
    bit $4210
    bpl rdnmi
vb_end:
    lda $4212
    bmi vb_end
vb_start:
    lda $4212
    bpl vb_start
timeup:
    lda $4211
    bpl timeup
    jsl $7E0100
beam:
    lda $2137
    lda $213D
    cmp #100
    bne beam
    rep #$20
    .a16
    inc $20
    sep #$20
    .a8
    bra main

ram_poll:
    .byte $2C, $10, $42     ; bit $4210
    .byte $10, $FB          ; bpl -5
    .byte $6B               ; rtl
ram_poll_end:

nothing:
    rti

SNES_HEADER "QM WAIT LOOPS", $20, $00, $00, $00
SNES_VECTORS nothing, nothing, nothing, nothing, nothing, nothing, reset, nothing
