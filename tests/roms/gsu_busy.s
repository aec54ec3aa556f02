; SuperFX load fixture: the CPU starts a GSU program that never stops (eight
; PLOTs along a row, the next row, a colour change, a branch back, all from
; the code cache) and then polls the status register for ever, as a game
; waiting for its frame does.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    sep #$30
    .a8
    .i8
    lda #$01
    sta $3039           ; CLSR: 21 MHz
    lda #$A0
    sta $3037           ; CFGR: IRQ masked, fast multiplier
    lda #$01
    sta $303A           ; SCMR: 16 colours, 128 rows, the CPU keeps ROM and RAM
    stz $3038           ; SCBR
    stz $3034           ; PBR
    lda #<gsu_code
    sta $301E
    lda #>gsu_code
    sta $301F           ; GO
poll:
    lda $3030
    bra poll

nmi:
    rti

gsu_code:
    .byte $02                   ; CACHE
    .byte $A1, $00              ; IBT R1,#0
    .byte $A2, $00              ; IBT R2,#0
    .byte $A3, $01              ; IBT R3,#1
    .byte $F0, $05, $00         ; IWT R0,#5
    .byte $4E                   ; COLOR
plot_row:
    .byte $4C, $4C, $4C, $4C, $4C, $4C, $4C, $4C   ; PLOT x8
    .byte $D2                   ; INC R2
    .byte $53                   ; ADD R3
    .byte $4E                   ; COLOR
    .byte $05, $F3              ; BRA plot_row
    .byte $01                   ; NOP (delay slot)

SNES_HEADER "QUILLMOOR GSU BUSY", $20, $13, $08, $00
SNES_VECTORS nmi, nmi, nmi, nmi, nmi, nmi, reset, nmi
