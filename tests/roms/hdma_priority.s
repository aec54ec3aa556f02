; HDMA has priority over a general DMA on the same channel.
;
; Channel 1 is an HDMA channel on INIDISP (mode 0, B address $00) with the
; direct table 19, $80, 29, $0F, 0: forced blank on lines 1-19, full
; brightness from line 20. Its count registers keep their power-on $FFFF.
; The CPU never turns the screen on itself; the picture is the backdrop,
; red 31, green 16, blue 8.
;
; A V-IRQ at line 250 writes $420C = $02 and then starts a general DMA with
; $420B = $03: channel 0 moves 8 KiB from ROM into $2118/$2119, which runs
; across the frame start, and channel 1 would move 65,535 bytes from its
; table into $2100. Right after the $420B write the H/V counters are
; latched.
;
; Work RAM:  $0010 IRQ count   $0020 table address   $0022 V counter after
;            the general DMA   $0024 H counter after it
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    SCREEN_OFF
    STZ_ALL $10, $11
    ldx #.loword(hdma_table)
    stx $20

    stz $2121
    lda #<(31 | (16 << 5) | (8 << 10))
    sta $2122
    lda #>(31 | (16 << 5) | (8 << 10))
    sta $2122
    lda #$01
    sta $2105
    stz $212C
    stz $212D
    lda #$80
    sta $2115

    ; Channel 1: HDMA table on INIDISP.
    stz $4310
    stz $4311
    ldx #.loword(hdma_table)
    stx $4312
    lda #^hdma_table
    sta $4314

    ; V-IRQ at line 250.
    ldx #250
    stx $4209
    lda #$20
    sta $4200
    cli
    WAIT_FOREVER

irq:
    rep #$30
    pha
    phx
    sep #$20
    lda $4211
    ; Channel 0: 8 KiB from $00:8000 into VRAM word $0000.
    ldx #$0000
    stx $2116
    lda #$01
    sta $4300
    lda #$18
    sta $4301
    ldx #$8000
    stx $4302
    stz $4304
    ldx #$2000
    stx $4305
    lda #$02
    sta $420C
    lda #$03
    sta $420B
    lda $2137
    lda $213F           ; reset the counter read order
    lda $213D
    sta $22
    lda $213D
    and #$01
    sta $23
    lda $213C
    sta $24
    lda $213C
    and #$01
    sta $25
    rep #$20
    inc $10
    rep #$30
    plx
    pla
    rti

nmi:
    rti

.segment "RODATA"
    .byte $7F           ; what an HDMA reading one byte early would find
hdma_table:
    .byte 19, $80, 29, $0F, 0

SNES_HEADER "QM HDMA PRIORITY", $20, $00, $05, $00
SNES_VECTORS irq, irq, nmi, irq, irq, irq, reset, irq
