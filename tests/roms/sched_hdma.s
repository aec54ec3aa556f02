; Picture pass fixture: HDMA channel 0 writes INIDISP ($2100) from a table
; of 10 lines at full brightness, 20 lines dark, then full brightness again,
; over a white backdrop with no layers. An entry of N lines must cover
; exactly N drawn lines: lines 1-10 white, 11-30 black, 31-224 white.
.include "boot.inc"

.segment "CODE"
reset:
    BOOT_NATIVE
    sep #$20
    .a8
    rep #$10
    .i16
    ldx #$1FFF
    txs
    FORCED_BLANK        ; while setting up
    stz $2121
    lda #$FF
    sta $2122
    lda #$7F
    sta $2122           ; colour 0 = white
    stz $2105           ; mode 0
    stz $212C           ; no layers on the main screen
    stz $212D
    stz $4300           ; HDMA mode 0: one byte, direct table
    stz $4301           ; to $2100
    ldx #table
    stx $4302
    stz $4304           ; table in bank 0
    DISPLAY_ON
    lda #$01
    sta $420C           ; HDMA on channel 0
idle:
    bra idle

vec:
    rti

table:
    .byte 10, $0F
    .byte 20, $00
    .byte 1, $0F
    .byte 0

SNES_HEADER "QM SCHED HDMA", $20, $00, $05, $00
SNES_VECTORS vec, vec, vec, vec, vec, vec, reset, vec
