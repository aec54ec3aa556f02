; Bus fixture: multiply and divide registers, the WRAM data port, SRAM at
; $70:0000, a 16-bit VRAM data write, then STP. Results land in work RAM.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    sep #$30
    .a8
    .i8
    lda #3
    sta $4202
    lda #5
    sta $4203           ; 3 x 5
    lda $4216
    sta $7E0020
    lda $4217
    sta $7E0021
    rep #$20
    .a16
    lda #1000
    sta $4204           ; dividend, low byte first
    sep #$20
    .a8
    lda #7
    sta $4206
    rep #$20
    .a16
    lda $4214           ; quotient
    sta $7E0022
    lda $4216           ; remainder
    sta $7E0024
    sep #$20
    .a8
    ; WRAM port: write two bytes at $7F:1000, read one back from $7F:1000.
    lda #$00
    sta $2181
    lda #$10
    sta $2182
    lda #$01
    sta $2183
    lda #$AB
    sta $2180
    lda #$CD
    sta $2180
    stz $2181
    lda $2180
    sta $7E0026
    ; SRAM
    lda #$5A
    sta $700000
    lda $700000
    sta $7E0027
    ; VRAM word $0040 through $2118/$2119, increment after the high byte.
    lda #$80
    sta $2115
    lda #$40
    sta $2116
    stz $2117
    rep #$20
    .a16
    lda #$BEEF
    sta $2118
    sep #$20
    .a8
    lda #$01
    sta $7E0028         ; done marker
    stp

irq:
    rti

SNES_HEADER "QUILLMOOR BUS REGS", $20, $02, $05, $03
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
