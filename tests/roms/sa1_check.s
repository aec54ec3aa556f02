; SA-1 cartridge fixture. The CPU releases the SA-1, which runs the
; arithmetic unit, writes BW-RAM through both of its views, converts one
; character row (type 2), copies a ROM table to I-RAM by DMA, takes three
; timer IRQs of its own and raises an IRQ with a message to the CPU. The CPU
; then checks every result and leaves a code in work RAM $0010: $01 when all
; pass, else $80 + the number of the first failing check.
.include "boot.inc"

RESULT  = $0010
MSG     = $0012         ; message seen by the CPU's IRQ handler
IRQS    = $0013         ; IRQs the CPU took
PTR     = $0000

.segment "CODE"
reset:
    BOOT_I16_A8_STACK
    STZ_ALL RESULT, MSG, IRQS
    lda #<sa1_entry
    sta $2203           ; CRV
    lda #>sa1_entry
    sta $2204
    lda #<sa1_irq
    sta $2207           ; CIV: the SA-1's IRQ handler
    lda #>sa1_irq
    sta $2208
    lda #$A0
    sta $2201           ; SIE: SA-1 and conversion IRQs to the CPU
    lda #$00
    sta $2224           ; BMAPS: the $6000 window shows BW-RAM $0000
    sta $2200           ; CCNT: release the SA-1
    cli
wait_done:
    lda $3000
    cmp #$5A
    bne wait_done
    ldy #$8000
wait_irq:
    lda IRQS
    bne checks
    dey
    bne wait_irq
checks:
    ldx #0
    ldy #1
check_loop:
    rep #$20
    .a16
    lda checks_table,x
    beq all_passed
    sta PTR
    sep #$20
    .a8
    lda (PTR)
    cmp checks_table+2,x
    bne failed
    inx
    inx
    inx
    iny
    bra check_loop
failed:
    tya
    ora #$80
    sta RESULT
    bra forever
all_passed:
    sep #$20
    .a8
    lda #$01
    sta RESULT
forever:
    bra forever

irq:
    pha
    lda $2300           ; SFR: message in bits 0-3
    and #$0F
    sta MSG
    inc IRQS
    lda #$80
    sta $2202           ; SIC: clear the SA-1's IRQ
    pla
    rti

; ---- the SA-1's program ----
sa1_entry:
    BOOT_I16_A8_STACK $07FF
    lda #$FF
    sta $222A           ; CIWP: I-RAM writable
    lda #$80
    sta $2227           ; CBWE: BW-RAM writable
    ; multiply: -3 * 5
    stz $2250
    lda #$FD
    sta $2251
    lda #$FF
    sta $2252
    lda #$05
    sta $2253
    stz $2254
    ldx #0
mul_copy:
    lda $2306,x
    sta $3100,x
    inx
    cpx #5
    bne mul_copy
    ; divide: -7 / 2
    lda #$01
    sta $2250
    lda #$F9
    sta $2251
    lda #$FF
    sta $2252
    lda #$02
    sta $2253
    stz $2254
    ldx #0
div_copy:
    lda $2306,x
    sta $3105,x
    inx
    cpx #5
    bne div_copy
    ; cumulative sum: 1,025 times -32768 * -32767, past 40 bits
    lda #$02
    sta $2250
    stz $2251
    lda #$80
    sta $2252
    ldx #1025
sum_loop:
    lda #$01
    sta $2253
    lda #$80
    sta $2254
    dex
    bne sum_loop
    ldx #0
sum_copy:
    lda $2306,x
    sta $3110,x
    inx
    cpx #6
    bne sum_copy
    ; BW-RAM through banks $40-$5F and through the $6000 window
    lda #$A5
    sta f:$400100
    stz $2225           ; BMAP: window at BW-RAM $0000
    lda #$5A
    sta $6200
    ; character conversion 2, 2 bits per pixel, into I-RAM $0400
    lda #$02
    sta $2231           ; CDMA: 2 bpp, width 1 character
    lda #$A0
    sta $2230           ; DCNT: DMA on, conversion, type 2
    stz $2235
    lda #$04
    sta $2236
    ldx #0
row0:
    lda pixels,x
    sta $2240,x
    inx
    cpx #16
    bne row0
    stz $2230
    ; normal DMA: 16 ROM bytes to I-RAM $0500
    lda #$80
    sta $2230           ; DCNT: DMA on, ROM to I-RAM
    lda #<dma_table
    sta $2232
    lda #>dma_table
    sta $2233
    stz $2234
    lda #16
    sta $2238
    stz $2239
    stz $2235
    lda #$05
    sta $2236           ; starts the DMA
    stz $2230
    ; timer IRQs: H match at H = 40, three of them
    stz $3120
    lda #10
    sta $2212
    stz $2213
    lda #$01
    sta $2210           ; TMC: H match
    lda #$40
    sta $220A           ; CIE: timer IRQ
    cli
timer_wait:
    lda $3120
    cmp #3
    bcc timer_wait
    sei
    stz $2210
    stz $220A
    ; IRQ to the CPU with message 5, then done
    lda #$85
    sta $2209
    lda #$5A
    sta $3000
sa1_forever:
    bra sa1_forever

sa1_irq:
    pha
    inc $3120
    lda #$40
    sta $220B           ; CIC: clear the timer IRQ
    pla
    rti

.segment "RODATA"
pixels:
    .byte 0, 1, 2, 3, 0, 1, 2, 3
    .byte 3, 3, 3, 3, 3, 3, 3, 3
dma_table:
    .byte $03, $14, $25, $36, $47, $58, $69, $7A, $8B, $9C, $AD, $BE, $CF, $D0, $E1, $F2

; address, expected byte; a zero address ends the table
checks_table:
    .word $3100
    .byte $F1
    .word $3101
    .byte $FF
    .word $3102
    .byte $FF
    .word $3103
    .byte $FF
    .word $3104
    .byte $00
    .word $3105
    .byte $FC
    .word $3106
    .byte $FF
    .word $3107
    .byte $01
    .word $3108
    .byte $00
    .word $3110
    .byte $00
    .word $3111
    .byte $80
    .word $3112
    .byte $FF
    .word $3113
    .byte $3D
    .word $3114
    .byte $00
    .word $3115
    .byte $80
    .word $6100
    .byte $A5
    .word $6200
    .byte $5A
    .word $3400
    .byte $55
    .word $3401
    .byte $33
    .word $3402
    .byte $FF
    .word $3403
    .byte $FF
    .word $3500
    .byte $03
    .word $3507
    .byte $7A
    .word $350F
    .byte $F2
    .word $3120
    .byte $03
    .word MSG
    .byte $05
    .word IRQS
    .byte $01
    .word $0000

SNES_HEADER "QUILLMOOR SA1 TEST", $23, $35, $05, $03
SNES_VECTORS irq, irq, irq, irq, irq, irq, reset, irq
