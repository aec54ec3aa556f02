; Sound fixture with a late start: the CPU first runs a busy loop that keeps
; changing work RAM for 100 frames without touching an APU port (the boot
; ROM meanwhile waits at its handshake), then loads a sound program playing a
; looping tune through the boot ROM's handshake and from then on reads port 0
; and writes port 1 in its busy loop, which the sound program reads back.
;
; Work RAM:  $0010 NMI count (16 bits)   $0020-$0025 busy-loop state
.include "boot.inc"
.include "spc_upload.inc"

NMIS = $10
QUIET_FRAMES = 100

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    stz NMIS
    stz NMIS + 1
    lda #$80
    sta $4200               ; NMI on
    rep #$20
    .a16
    lda #$ACE1
    sta $24
quiet:
    inc $20
    lda $24                 ; 16-bit Galois LFSR
    lsr a
    bcc :+
    eor #$B400
:   sta $24
    clc
    adc $22
    sta $22
    lda NMIS
    cmp #QUIET_FRAMES
    bcc quiet
    sep #$20
    .a8

    ; --- The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size

talk:
    inc $20
    lda $20
    and #$3F
    bne talk                ; a port access every 64 rounds
    lda $2140
    clc
    adc NMIS
    sta $2141
    bra talk

nmi:
    rep #$20
    .a16
    pha
    inc NMIS
    sep #$20
    .a8
    lda $4210               ; acknowledge
    rep #$20
    .a16
    pla
    rti

vec:
    rti

spc_program:
    DSPW $5D, $03           ; DIR
    DSPW $6C, $20           ; FLG: sound on, echo writes off
    DSPW $5C, $00           ; KOF
    DSPW $4D, $00           ; EON
    DSPW $0C, 100           ; MVOL
    DSPW $1C, 100
    DSPW $00, 90            ; voice 0: the tune
    DSPW $01, 90
    DSPW $04, 0
    DSPW $05, $8F           ; ADSR: attack fast, decay 0
    DSPW $06, $EA           ; sustain 7, rate 10
    DSPW $02, $00
    DSPW $03, $08
    DSPW $10, 50            ; voice 1: a drone an octave down
    DSPW $11, 50
    DSPW $14, 0
    DSPW $15, $8F
    DSPW $16, $E4
    DSPW $12, $00
    DSPW $13, $04
    .byte $8F, 250, $FA     ; MOV $FA,#250 (timer 0: 8 kHz / 250)
    .byte $8F, $01, $F1     ; MOV $F1,#$01 (timer 0 on)
    .byte $CD, $00          ; MOV X,#0
spc_loop:
    .byte $E4, $F5          ; MOV A,$F5 (the CPU's port 1)
    .byte $8D, 6            ; MOV Y,#6
spc_tick:
    .byte $E4, $FD          ; MOV A,$FD
    .byte $F0, .lobyte(spc_tick - (* + 2))  ; BEQ spc_tick
    .byte $DC               ; DEC Y
    .byte $D0, .lobyte(spc_tick - (* + 2))  ; BNE spc_tick
    .byte $8F, $03, $F2     ; MOV $F2,#$03 (voice 0 pitch, high byte)
    .byte $F5, $F0, $02     ; MOV A,!$02F0+X
    .byte $C4, $F3          ; MOV $F3,A
    .byte $8F, $4C, $F2     ; MOV $F2,#$4C (KON)
    .byte $7D               ; MOV A,X
    .byte $28, $03          ; AND A,#$03
    .byte $D0, $05          ; BNE +5 (the drone on every fourth note)
    .byte $8F, $03, $F3     ; MOV $F3,#$03
    .byte $2F, $03          ; BRA +3
    .byte $8F, $01, $F3     ; MOV $F3,#$01
    .byte $3D               ; INC X
    .byte $7D               ; MOV A,X
    .byte $28, $07          ; AND A,#$07
    .byte $5D               ; MOV X,A
    .byte $D8, $F4          ; MOV $F4,X
    .byte $2F, .lobyte(spc_loop - (* + 2))  ; BRA spc_loop
    .res $F0 - (* - spc_program), 0
    ; $02F0: the tune's pitches (high bytes).
    .byte $08, $09, $0A, $0B, $0C, $0A, $0E, $10
    .res $100 - (* - spc_program), 0
    ; $0300: directory (start, loop).
    .word $0400, $0400
    .res $200 - (* - spc_program), 0
    ; $0400: two blocks, a square half then a ramp; end and loop on the second.
    .byte $C0, $77, $77, $77, $77, $99, $99, $99, $99
    .byte $C3, $01, $23, $45, $67, $9A, $BC, $DE, $F0
spc_end:
spc_size = spc_end - spc_program

SNES_HEADER "QM APU LATE", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
