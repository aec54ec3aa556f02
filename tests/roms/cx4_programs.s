; Cx4 cartridge fixture. Hand-encoded HG51B programs sit in the first six
; 512-byte pages of the ROM (program bank n at $00:8000 + n * 512; the cache
; base is $00:8000). The main CPU feeds each program through the register
; window, starts it, waits for it to stop and copies its results to work RAM:
;   $0100-$0114 shifts: GPR1-GPR6 and GPR8 (3 bytes each)
;   $0120-$012B MUL: GPR2-GPR5
;   $0130-$0136 RAM: GPR0, data RAM $110-$112, data RAM $805
;   $0140-$0146 CALL/RET: GPR0, GPR1, status
;   $0150-$0153 page lock and advance: GPR1, GPR2 of the locked run, GPR2 of
;               the free run, status after the locked run
;   $0160-$0165 DMA: status while locked, after the release, data RAM $000-$003
;   $0170-$0173 IRQ disable: status after the start, after a HALT with the IRQ
;               disabled, after a HALT with it enabled, after the line is cleared
;   $017F       status after reset
; Then $A5 to $01FF.
.include "boot.inc"

.macro PAGE_END start
    .res 512 - (* - start), $00
.endmacro

.segment "CODE"
code_start:
; ---- program bank 0: HALT at 0, then the shifts (started at PC 1) ----
page0:
    .word $FC00          ; HALT (where a return from an empty stack lands)
    .word $6060, $CC18, $E061   ; A = GPR0 ; ASR 24 ; GPR1 = A
    .word $6060, $CC19, $E062   ; ASR 25 (counts as 0)
    .word $6060, $C41F, $E063   ; LSR 31 (counts as 0)
    .word $6060, $D408, $E064   ; ROR 8
    .word $6060, $DC18, $E065   ; SHL 24
    .word $6060, $DC04, $E066   ; SHL 4
    .word $6060, $C867, $E068   ; ASR by GPR7 (28: counts as 0) ; GPR8 = A
    .word $FC00
    PAGE_END page0
; ---- program bank 1: MUL ----
page1:
    .word $6060, $9861          ; A = GPR0 ; MUL GPR1
    .word $6001, $E062          ; GPR2 = MUL bits 24-47
    .word $6002, $E063          ; GPR3 = MUL bits 0-23
    .word $6060, $9C10          ; MUL #$10 (unsigned)
    .word $6002, $E064
    .word $6061, $9861          ; GPR1 x GPR1
    .word $6002, $E065
    .word $FC00
    PAGE_END page1
; ---- program bank 2: data RAM reads and writes ----
page2:
    .word $6401, $DC08, $E01C   ; DPR = $100
    .word $6C00, $6D01, $6E02   ; RAM bytes 0-2 = data RAM[DPR + 0..2]
    .word $600C, $E060          ; GPR0 = RAM
    .word $EE10, $ED11, $EC12   ; data RAM[DPR + $10..$12] = RAM bytes 2, 1, 0
    .word $640C, $DC08, $8405   ; A = $C05 (folds onto $805)
    .word $E800                 ; data RAM[A] = RAM byte 0
    .word $FC00
    PAGE_END page2
; ---- program bank 3: nine nested calls on the eight-entry stack ----
page3:
    .word $6400, $2810          ; A = 0 ; CALL $10
    .word $64AA, $E061, $FC00   ; GPR1 = $AA (only if the first return survives)
    .res ($10 - 5) * 2, $00
    .word $2814, $8401, $E060, $3C00   ; $10: CALL $14 ; A += 1 ; GPR0 = A ; RET
    .word $2818, $8401, $E060, $3C00
    .word $281C, $8401, $E060, $3C00
    .word $2820, $8401, $E060, $3C00
    .word $2824, $8401, $E060, $3C00
    .word $2828, $8401, $E060, $3C00
    .word $282C, $8401, $E060, $3C00
    .word $2830, $8401, $E060, $3C00   ; $2C: the ninth call
    .word $3C00                        ; $30: RET
    PAGE_END page3
; ---- program bank 4: runs off the end of its page into P's page ----
page4:
    .word $6705                 ; P = 5
    .word $6444, $E061          ; GPR1 = $44
    .word $08FF                 ; JMP $FF (a NOP, then the page ends)
    PAGE_END page4
; ---- program bank 5: the page after bank 4's ----
page5:
    .word $6455, $E062, $FC00   ; GPR2 = $55 ; HALT
    PAGE_END page5
; ---- program bank 6: a countdown, then HALT ----
page6:
    .word $64FF                 ; A = $FF
    .word $9401                 ; 1: A = A - 1
    .word $0C04                 ; JMP Z $04
    .word $0801                 ; JMP $01
    .word $FC00                 ; 4: HALT
    PAGE_END page6

.macro SETGPR n, value
    lda #<(value)
    sta $7F80 + (n) * 3
    lda #>(value)
    sta $7F81 + (n) * 3
    lda #^(value)
    sta $7F82 + (n) * 3
.endmacro

.macro GETGPR n, dest
    lda $7F80 + (n) * 3
    sta dest
    lda $7F81 + (n) * 3
    sta dest + 1
    lda $7F82 + (n) * 3
    sta dest + 2
.endmacro

; Starts program bank `bank` at `pc` and waits until the chip stops.
.macro RUN bank, pc
    lda #bank
    sta $7F4D
    stz $7F4E
    lda #pc
    sta $7F4F
    jsr wait_stop
.endmacro

reset:
    BOOT_I16_A8_STACK
    stz $4200
    lda $7F53
    sta $017F
    ; cache base $00:8000
    stz $7F49
    lda #$80
    sta $7F4A
    stz $7F4B

    ; shifts
    SETGPR 0, $812345
    SETGPR 7, 28
    RUN 0, 1
    GETGPR 1, $0100
    GETGPR 2, $0103
    GETGPR 3, $0106
    GETGPR 4, $0109
    GETGPR 5, $010C
    GETGPR 6, $010F
    GETGPR 8, $0112

    ; MUL
    SETGPR 0, $FFFFFE
    SETGPR 1, $000300
    RUN 1, 0
    GETGPR 2, $0120
    GETGPR 3, $0123
    GETGPR 4, $0126
    GETGPR 5, $0129

    ; data RAM
    lda #$11
    sta $6100
    lda #$22
    sta $6101
    lda #$33
    sta $6102
    RUN 2, 0
    GETGPR 0, $0130
    lda $6110
    sta $0133
    lda $6111
    sta $0134
    lda $6112
    sta $0135
    lda $6805
    sta $0136

    ; CALL/RET
    SETGPR 0, 0
    SETGPR 1, 0
    RUN 3, 0
    GETGPR 0, $0140
    GETGPR 1, $0143
    lda $7F53
    sta $0146

    ; page advance with page 1 locked, then free
    SETGPR 1, 0
    SETGPR 2, 0
    lda #$02
    sta $7F4C
    RUN 4, 0
    lda $7F83
    sta $0150
    lda $7F86
    sta $0151
    lda $7F53
    sta $0153
    stz $7F4C
    RUN 4, 0
    lda $7F86
    sta $0152

    ; DMA from ROM to ROM locks; a new target and $7F53 release it
    stz $7F40
    lda #$80
    sta $7F41
    stz $7F42
    lda #4
    sta $7F43
    stz $7F44
    stz $7F45
    lda #$81
    sta $7F46
    stz $7F47
    jsr delay
    lda $7F53
    sta $0160
    lda #$60
    sta $7F46
    stz $7F47
    sta $7F53
:   lda $7F53
    bmi :-
    sta $0161
    lda $6000
    sta $0162
    lda $6001
    sta $0163
    lda $6002
    sta $0164
    lda $6003
    sta $0165

    ; IRQ disable
    lda #$01
    sta $7F51
    lda #6
    sta $7F4D
    stz $7F4E
    stz $7F4F
    lda $7F53
    sta $0170
    jsr wait_stop
    lda $7F53
    sta $0171
    stz $7F51
    RUN 6, 0
    lda $7F53
    sta $0172
    lda #$01
    sta $7F51
    lda $7F53
    sta $0173

    lda #$A5
    sta $01FF
forever:
    bra forever

wait_stop:
    lda $7F53
    and #$40
    bne wait_stop
    rts

delay:
    ldy #$0800
:   dey
    bne :-
    rts

nmi:
irq:
    rti

    .res $7FBF - (* - code_start), $FF
    .byte $10            ; $FFBF: the custom-chip sub-type of a Cx4 board

.segment "HEADER"
    .byte "QUILLMOOR CX4 TEST  "   ; 20 characters, then 0: sub-type byte in use
    .byte $00
    .byte $20            ; LoROM
    .byte $F3            ; custom chip with ROM and RAM
    .byte $05
    .byte $00
    .byte $01
    .byte $00
    .byte $00
    .word $FFFF
    .word $0000

.segment "VECTORS"
    .word $0000, $0000
    .word irq, irq, $0000, nmi, $0000, irq
    .word $0000, $0000
    .word irq, $0000, $0000, nmi, reset, irq
