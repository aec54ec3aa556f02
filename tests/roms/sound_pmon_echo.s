; Sound fixture: a program uploaded through the boot ROM's handshake plays a
; sampled instrument on voice 1 in direct GAIN (ADSR never written), pitch-
; modulated by voice 0, with echo over the top half of audio RAM.
;
; The sound program, at $0200 of audio RAM:
;   DIR $03, KOF 0, MVOL 127/127, ESA $88, EDL 15 (the buffer ends at
;   $FFFF), EON voice 1, FLG 0, EFB 100, FIR0 127 and FIR1-7 0, EVOL 25/25;
;   voice 0: volume 0, source 0 (a 9-byte looping sine), GAIN 2, pitch
;   $1000; voice 1: volume 127, source 1 (a looping two-block instrument),
;   GAIN 127 (direct); PMON voice 1; voice 1 pitch $0800; KON voice 1; port 0
;   = 1; one second on timer 0 (32 ticks of 32 Hz); KON voice 0; port 0 = 2.
; Directory at $0300, samples at $0400 (sine) and $0410 (instrument).
;
; Work RAM:  $0040 the sound program's port 0, copied by the main loop
;            $0042 $5A once the upload is done
.include "boot.inc"
.include "spc_upload.inc"

.segment "CODE"
reset:
    BOOT_I16_STACK
    stz $42
    ; The sound program, through the boot ROM's handshake.
    SPC_UPLOAD spc_program, spc_size
    lda #$5A
    sta $42
forever:
    lda $2140
    sta $40
    bra forever

nmi:
    rti

.segment "RODATA"
spc_program:
    DSPW $5D, $03           ; DIR
    DSPW $5C, $00           ; KOF
    DSPW $0C, 127           ; MVOL
    DSPW $1C, 127
    DSPW $6D, $88           ; ESA
    DSPW $7D, 15            ; EDL
    DSPW $4D, $02           ; EON voice 1
    DSPW $6C, $00           ; FLG
    DSPW $0D, 100           ; EFB
    DSPW $0F, 127           ; FIR0
    DSPW $1F, 0
    DSPW $2F, 0
    DSPW $3F, 0
    DSPW $4F, 0
    DSPW $5F, 0
    DSPW $6F, 0
    DSPW $7F, 0
    DSPW $2C, 25            ; EVOL
    DSPW $3C, 25
    DSPW $00, 0             ; voice 0: volume 0, sine, GAIN 2
    DSPW $01, 0
    DSPW $04, 0
    DSPW $07, 2
    DSPW $02, $00
    DSPW $03, $10
    DSPW $10, 127           ; voice 1: volume 127, instrument, GAIN 127
    DSPW $11, 127
    DSPW $14, 1
    DSPW $17, 127
    DSPW $2D, $02           ; PMON voice 1
    DSPW $12, $00           ; voice 1 pitch
    DSPW $13, $08
    DSPW $4C, $02           ; KON voice 1
    .byte $8F, $01, $F4     ; MOV $F4,#1
    .byte $8F, 250, $FA     ; MOV $FA,#250 (timer 0: 8 kHz / 250)
    .byte $8F, $01, $F1     ; MOV $F1,#$01 (timer 0 on)
    .byte $8D, 32           ; MOV Y,#32
spc_tick:
    .byte $E4, $FD          ; MOV A,$FD
    .byte $F0, .lobyte(spc_tick - (* + 2))  ; BEQ spc_tick
    .byte $DC               ; DEC Y
    .byte $D0, .lobyte(spc_tick - (* + 2))  ; BNE spc_tick
    DSPW $4C, $01           ; KON voice 0
    .byte $8F, $02, $F4     ; MOV $F4,#2
    .byte $2F, $FE          ; BRA *
    .res $100 - (* - spc_program), 0
    ; $0300: directory (start, loop).
    .word $0400, $0400
    .word $0410, $0410
    .res $200 - (* - spc_program), 0
    ; $0400: one block, a sine period, end and loop.
    .byte $C3, $03, $57, $77, $53, $0D, $B9, $99, $BD
    .res $210 - (* - spc_program), 0
    ; $0410: two blocks, a square half then a ramp; end and loop on the second.
    .byte $C0, $77, $77, $77, $77, $99, $99, $99, $99
    .byte $C3, $01, $23, $45, $67, $9A, $BC, $DE, $F0
spc_end:
spc_size = spc_end - spc_program

SNES_HEADER "QM SOUND PMON ECHO", $20, $00, $05, $00
SNES_VECTORS nmi, nmi, nmi, nmi, nmi, nmi, reset, nmi
