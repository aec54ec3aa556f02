; Sound fixture standing for a game's music: a sequencer uploaded through the
; boot ROM's handshake plays all eight voices at once from four BRR
; instruments, with ADSR and GAIN envelopes, key-ons and key-offs row by row,
; a vibrato that rewrites every voice's pitch on every tick, and echo over an
; 8 KiB buffer through an 8-tap FIR.
;
; The sound program, at $0200 of audio RAM:
;   - sets the S-DSP up from a table of (register, value) pairs: DIR $06,
;     master volume, echo volumes (right inverted), EFB, ESA $C0, EDL 4, EON
;     voices 1, 3, 4 and 6, a low-pass FIR, and per voice volumes, a
;     starting pitch, a source and an envelope (voices 0-4 ADSR, 5 a direct
;     GAIN, 6 a linear and 7 a bent GAIN increase); echo writes go on last;
;   - runs timer 0 at 500 Hz (8 kHz / 16) and on every tick writes each
;     voice's pitch as its note's pitch plus a vibrato step (PITCH(L) through
;     $F2, then INC $F2 to PITCH(H));
;   - every 12th tick plays a row of the 16-row pattern: per voice a note (a
;     pitch and a source, (row + voice) AND 3), a key-off ($FF) or nothing;
;     then KOFF and KON; reads ENDX into $13 and clears it, and sends ENVX of
;     voice 0 and OUTX of voice 1 out on ports 2 and 3 and the next row on
;     port 0;
;   - on every tick takes the CPU's port 1, when it changed, as the echo
;     feedback (AND $3F).
; Source 2 ends without a loop, so a voice playing it stops by itself.
;
; Audio RAM: $0200 code, $0400 the set-up table, $0500 the pattern, $0580
; the pitches, $05C0 the vibrato steps, $05D0 the voices' bits, $05D8 the
; starting pitches, $0600 the directory, $0610 the instruments; $C000-$DFFF
; the echo buffer. Direct page: $10 vibrato phase, $11 ticks to the next row,
; $12 row, $13 ENDX seen, $14 last command, $20-$2F each voice's note pitch.
;
; Work RAM:  $0010 NMI count (16 bits)  $0030 command count  $0032 the NMI
;            count last seen  $0040 port 0 (row)  $0041 port 2 (ENVX)
;            $0042 $5A once the upload is done
.include "boot.inc"
.include "spc_upload.inc"

NMIS = $10

; An SPC700 address of a label of the sound program (loaded at $0200).
.define SPC(label) ((label) - spc_program + $0200)

; A relative branch (2 bytes) to a label of the sound program.
.macro BR op, target
    .byte op
    .byte .lobyte((target) - (* + 1))
.endmacro

; An instruction with an absolute operand.
.macro ABS op, addr
    .byte op
    .word addr
.endmacro

.segment "CODE"
reset:
    BOOT_I16_STACK
    FORCED_BLANK
    stz NMIS
    stz NMIS + 1
    stz $30
    stz $32
    stz $42
    SPC_UPLOAD spc_program, spc_size
    lda #$5A
    sta $42
    lda #$80
    sta $4200               ; NMI on
play:
    lda $2140
    sta $40
    lda $2142
    sta $41
    lda NMIS
    cmp $32
    beq play
    sta $32
    and #$3F
    bne play                ; a new command every 64 frames
    inc $30
    lda $30
    asl a
    asl a
    asl a
    sta $2141
    bra play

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
    .a8

vec:
    rti

.segment "RODATA"
spc_program:
    ; --- Set-up: the table's pairs up to the register $FF.
    .byte $CD, $00          ; MOV X,#0
init_loop:
    ABS $F5, SPC(init_table)    ; MOV A,!init_table+X
    .byte $68, $FF          ; CMP A,#$FF
    BR $F0, init_done       ; BEQ init_done
    .byte $C4, $F2          ; MOV $F2,A
    .byte $3D               ; INC X
    ABS $F5, SPC(init_table)    ; MOV A,!init_table+X
    .byte $C4, $F3          ; MOV $F3,A
    .byte $3D               ; INC X
    BR $2F, init_loop       ; BRA init_loop
init_done:
    .byte $CD, $0F          ; MOV X,#15
copy_loop:
    ABS $F5, SPC(start_pitch)   ; MOV A,!start_pitch+X
    .byte $D4, $20          ; MOV $20+X,A
    .byte $1D               ; DEC X
    BR $10, copy_loop       ; BPL copy_loop
    .byte $8F, $01, $11     ; MOV $11,#1 (a row on the first tick)
    .byte $8F, $00, $12     ; MOV $12,#0
    .byte $8F, $00, $13     ; MOV $13,#0
    .byte $8F, $00, $14     ; MOV $14,#0
    .byte $8F, 16, $FA      ; MOV $FA,#16 (timer 0: 8 kHz / 16)
    .byte $8F, $01, $F1     ; MOV $F1,#$01 (timer 0 on)

    ; --- One tick.
tick_wait:
    .byte $E4, $FD          ; MOV A,$FD
    BR $F0, tick_wait       ; BEQ tick_wait
    .byte $AB, $10          ; INC $10
    .byte $CD, $00          ; MOV X,#0
vib_loop:
    .byte $7D               ; MOV A,X
    .byte $60               ; CLRC
    .byte $84, $10          ; ADC A,$10
    .byte $28, $0F          ; AND A,#$0F
    .byte $FD               ; MOV Y,A
    ABS $F6, SPC(vib_table)     ; MOV A,!vib_table+Y
    .byte $C4, $02          ; MOV $02,A
    .byte $7D               ; MOV A,X
    .byte $1C               ; ASL A
    .byte $FD               ; MOV Y,A
    .byte $E4, $02          ; MOV A,$02
    .byte $60               ; CLRC
    ABS $96, $0020          ; ADC A,!$0020+Y
    .byte $C4, $03          ; MOV $03,A
    ABS $F6, $0021          ; MOV A,!$0021+Y
    .byte $88, $00          ; ADC A,#0
    .byte $C4, $04          ; MOV $04,A
    .byte $7D               ; MOV A,X
    .byte $9F               ; XCN A
    .byte $08, $02          ; OR A,#$02
    .byte $C4, $F2          ; MOV $F2,A (PITCH(L) of voice X)
    .byte $FA, $03, $F3     ; MOV $F3,$03
    .byte $AB, $F2          ; INC $F2 (PITCH(H))
    .byte $FA, $04, $F3     ; MOV $F3,$04
    .byte $3D               ; INC X
    .byte $C8, $08          ; CMP X,#8
    BR $D0, vib_loop        ; BNE vib_loop
    .byte $8B, $11          ; DEC $11
    BR $F0, row             ; BEQ row
    ABS $5F, SPC(command)   ; JMP command

    ; --- One row of the pattern.
row:
    .byte $8F, 12, $11      ; MOV $11,#12
    .byte $8F, $00, $05     ; MOV $05,#0 (key-ons)
    .byte $8F, $00, $06     ; MOV $06,#0 (key-offs)
    .byte $E4, $12          ; MOV A,$12
    .byte $1C, $1C, $1C     ; ASL A (three times: the row's 8 bytes)
    .byte $C4, $07          ; MOV $07,A
    .byte $CD, $00          ; MOV X,#0
row_loop:
    .byte $7D               ; MOV A,X
    .byte $60               ; CLRC
    .byte $84, $07          ; ADC A,$07
    .byte $FD               ; MOV Y,A
    ABS $F6, SPC(pattern)   ; MOV A,!pattern+Y
    BR $F0, next_voice      ; BEQ next_voice
    .byte $68, $FF          ; CMP A,#$FF
    BR $D0, note            ; BNE note
    ABS $F5, SPC(bits)      ; MOV A,!bits+X
    .byte $04, $06          ; OR A,$06
    .byte $C4, $06          ; MOV $06,A
    BR $2F, next_voice      ; BRA next_voice
note:
    .byte $1C               ; ASL A
    .byte $FD               ; MOV Y,A
    ABS $F6, SPC(pitches)   ; MOV A,!pitches+Y
    .byte $C4, $03          ; MOV $03,A
    ABS $F6, SPC(pitches) + 1   ; MOV A,!pitches+1+Y
    .byte $C4, $04          ; MOV $04,A
    .byte $7D               ; MOV A,X
    .byte $1C               ; ASL A
    .byte $FD               ; MOV Y,A
    .byte $E4, $03          ; MOV A,$03
    ABS $D6, $0020          ; MOV !$0020+Y,A
    .byte $E4, $04          ; MOV A,$04
    ABS $D6, $0021          ; MOV !$0021+Y,A
    .byte $7D               ; MOV A,X
    .byte $9F               ; XCN A
    .byte $08, $04          ; OR A,#$04
    .byte $C4, $F2          ; MOV $F2,A (SRCN of voice X)
    .byte $D8, $08          ; MOV $08,X
    .byte $E4, $12          ; MOV A,$12
    .byte $60               ; CLRC
    .byte $84, $08          ; ADC A,$08
    .byte $28, $03          ; AND A,#$03
    .byte $C4, $F3          ; MOV $F3,A
    ABS $F5, SPC(bits)      ; MOV A,!bits+X
    .byte $04, $05          ; OR A,$05
    .byte $C4, $05          ; MOV $05,A
next_voice:
    .byte $3D               ; INC X
    .byte $C8, $08          ; CMP X,#8
    BR $D0, row_loop        ; BNE row_loop
    .byte $8F, $5C, $F2     ; MOV $F2,#$5C
    .byte $FA, $06, $F3     ; MOV $F3,$06 (KOFF)
    .byte $8F, $4C, $F2     ; MOV $F2,#$4C
    .byte $FA, $05, $F3     ; MOV $F3,$05 (KON)
    .byte $8F, $7C, $F2     ; MOV $F2,#$7C
    .byte $E4, $F3          ; MOV A,$F3 (ENDX)
    .byte $04, $13          ; OR A,$13
    .byte $C4, $13          ; MOV $13,A
    .byte $8F, $00, $F3     ; MOV $F3,#0
    .byte $8F, $08, $F2     ; MOV $F2,#$08
    .byte $FA, $F3, $F6     ; MOV $F6,$F3 (ENVX of voice 0 to port 2)
    .byte $8F, $19, $F2     ; MOV $F2,#$19
    .byte $FA, $F3, $F7     ; MOV $F7,$F3 (OUTX of voice 1 to port 3)
    .byte $E4, $12          ; MOV A,$12
    .byte $BC               ; INC A
    .byte $28, $0F          ; AND A,#$0F
    .byte $C4, $12          ; MOV $12,A
    .byte $C4, $F4          ; MOV $F4,A (port 0: the row)

    ; --- The CPU's command on port 1: the echo feedback.
command:
    .byte $E4, $F5          ; MOV A,$F5
    .byte $64, $14          ; CMP A,$14
    BR $F0, no_command      ; BEQ no_command
    .byte $C4, $14          ; MOV $14,A
    .byte $8F, $0D, $F2     ; MOV $F2,#$0D
    .byte $28, $3F          ; AND A,#$3F
    .byte $C4, $F3          ; MOV $F3,A (EFB)
no_command:
    ABS $5F, SPC(tick_wait) ; JMP tick_wait
    .res $200 - (* - spc_program), 0

    ; --- $0400: the set-up table.
init_table:
    .byte $6C, $20          ; FLG: sound on, echo writes off
    .byte $5D, $06          ; DIR
    .byte $5C, $00          ; KOFF
    .byte $0C, $6C, $1C, $6C    ; MVOL
    .byte $2C, $30, $3C, $D0    ; EVOL (right inverted)
    .byte $0D, $48          ; EFB
    .byte $6D, $C0          ; ESA
    .byte $7D, $04          ; EDL
    .byte $4D, $5A          ; EON
    .byte $2D, $00, $3D, $00    ; PMON, NON
    .byte $0F, $0C, $1F, $21, $2F, $2B, $3F, $2B    ; FIR
    .byte $4F, $13, $5F, $FE, $6F, $F3, $7F, $F9
    ; Per voice: VOL(L), VOL(R), PITCH(L), PITCH(H), SRCN, ADSR1, ADSR2, GAIN.
    .byte $00, $50, $01, $50, $02, $00, $03, $10, $04, $00, $05, $FF, $06, $E0, $07, $00
    .byte $10, $40, $11, $60, $12, $00, $13, $0C, $14, $01, $15, $8A, $16, $2F, $17, $00
    .byte $20, $60, $21, $30, $22, $00, $23, $14, $24, $02, $25, $9E, $26, $71, $27, $00
    .byte $30, $38, $31, $48, $32, $00, $33, $0A, $34, $03, $35, $CF, $36, $B4, $37, $00
    .byte $40, $50, $41, $B0, $42, $00, $43, $18, $44, $00, $45, $8F, $46, $F8, $47, $00
    .byte $50, $30, $51, $30, $52, $00, $53, $08, $54, $01, $55, $0F, $56, $49, $57, $50
    .byte $60, $44, $61, $28, $62, $00, $63, $0E, $64, $02, $65, $0E, $66, $12, $67, $C8
    .byte $70, $28, $71, $44, $72, $00, $73, $11, $74, $03, $75, $00, $76, $6D, $77, $E6
    .byte $6C, $00          ; FLG: echo writes on
    .byte $FF
    .res $300 - (* - spc_program), 0

    ; --- $0500: the pattern, 16 rows of a byte per voice (a note, $FF a
    ; key-off, 0 nothing).
pattern:
    .byte $01, $00, $0B, $00, $15, $00, $07, $00  ; row 0
    .byte $00, $FF, $00, $00, $00, $00, $00, $00  ; row 1
    .byte $00, $14, $00, $06, $00, $10, $00, $02  ; row 2
    .byte $00, $00, $00, $00, $FF, $00, $00, $00  ; row 3
    .byte $05, $00, $0F, $00, $01, $00, $0B, $00  ; row 4
    .byte $00, $00, $00, $00, $00, $00, $00, $FF  ; row 5
    .byte $00, $18, $00, $0A, $00, $14, $00, $06  ; row 6
    .byte $00, $00, $00, $00, $00, $00, $00, $00  ; row 7
    .byte $09, $00, $13, $00, $05, $00, $0F, $00  ; row 8
    .byte $00, $FF, $00, $00, $00, $00, $00, $00  ; row 9
    .byte $00, $04, $00, $0E, $00, $18, $00, $0A  ; row 10
    .byte $00, $00, $00, $00, $FF, $00, $00, $00  ; row 11
    .byte $0D, $00, $17, $00, $09, $00, $13, $00  ; row 12
    .byte $00, $00, $00, $00, $00, $00, $00, $FF  ; row 13
    .byte $00, $08, $00, $12, $00, $04, $00, $0E  ; row 14
    .byte $00, $00, $00, $00, $00, $00, $00, $00  ; row 15
    .res $380 - (* - spc_program), 0
    ; $0580: the notes' pitches, a semitone apart.
pitches:
    .word $0800, $087A, $08FB, $0983, $0A14, $0AAE, $0B50, $0BFD
    .word $0CB3, $0D74, $0E41, $0F1A, $1000, $10F4, $11F6, $1307
    .word $1429, $155C, $16A1, $17F9, $1966, $1AE9, $1C82, $1E34
    .word $2000, $21E7, $23EB, $260E, $2851, $2AB7, $2D41, $2FF2
    ; $05C0: vibrato steps.
vib_table:
    .byte 0, 3, 6, 9, 12, 9, 6, 3, 0, 2, 4, 6, 8, 6, 4, 2
    ; $05D0: the voices' bits.
bits:
    .byte $01, $02, $04, $08, $10, $20, $40, $80
    ; $05D8: the starting pitches, voices 0-7.
start_pitch:
    .word $1000, $0C00, $1400, $0A00, $1800, $0800, $0E00, $1100
    .res $400 - (* - spc_program), 0

    ; --- $0600: the directory (start, loop).
    .word SPC(brr0), SPC(brr0)
    .word SPC(brr1), SPC(brr1)
    .word SPC(brr2), SPC(brr2)
    .word SPC(brr3), SPC(brr3) + 4 * 9
    .res $410 - (* - spc_program), 0
    ; --- $0610: the instruments, BRR blocks of waves encoded beforehand.
brr0:
    ; a sine, 32 samples a period: 2 blocks, loop at block 0
    .byte $C0, $01, $23, $44, $55, $55, $54, $43, $21
    .byte $6B, $E9, $CD, $EE, $00, $21, $34, $44, $55
brr1:
    ; a bright saw with a second harmonic: 4 blocks, loop at block 0
    .byte $B0, $89, $AB, $CC, $BB, $A9, $88, $88, $9A
    .byte $8C, $61, $0F, $ED, $CD, $DE, $01, $33, $43
    .byte $8C, $43, $00, $ED, $EC, $FE, $02, $34, $45
    .byte $8F, $42, $20, $FE, $DE, $E0, $02, $45, $46
brr2:
    ; a decaying noise burst, ending without a loop: 12 blocks
    .byte $B0, $C9, $38, $1D, $80, $8F, $89, $F6, $AB
    .byte $B0, $27, $1E, $79, $5D, $BB, $D4, $C1, $2E
    .byte $B8, $68, $52, $48, $14, $C0, $6B, $C7, $D4
    .byte $A0, $4C, $79, $F5, $A0, $83, $41, $6D, $31
    .byte $A0, $1F, $56, $02, $A3, $26, $4D, $F2, $A0
    .byte $90, $88, $86, $8B, $E7, $8F, $17, $67, $CF
    .byte $90, $E7, $7A, $BC, $C0, $1C, $9F, $E1, $63
    .byte $90, $02, $2A, $53, $44, $FF, $C1, $BB, $DD
    .byte $90, $EC, $BD, $CF, $C3, $1D, $EF, $FD, $34
    .byte $80, $F0, $AA, $ED, $5B, $96, $0B, $1A, $06
    .byte $80, $42, $DE, $C3, $03, $ED, $35, $33, $32
    .byte $71, $B0, $D8, $8C, $C3, $7F, $77, $7E, $CC
brr3:
    ; a pad of two detuned tones, looping from its fifth block: 16 blocks, loop at block 4
    .byte $B0, $01, $12, $34, $45, $55, $55, $55, $54
    .byte $88, $6F, $01, $10, $10, $01, $F0, $F0, $EF
    .byte $68, $9A, $AB, $AC, $DE, $F1, $24, $34, $54
    .byte $58, $77, $52, $0F, $CD, $AC, $CE, $F3, $47
    .byte $90, $20, $FF, $02, $35, $77, $77, $64, $0C
    .byte $78, $BC, $CE, $EF, $F1, $21, $23, $23, $12
    .byte $68, $21, $FF, $DE, $DD, $EF, $F1, $24, $47
    .byte $68, $67, $76, $55, $21, $0C, $CA, $98, $88
    .byte $68, $88, $CB, $FF, $03, $34, $54, $53, $23
    .byte $68, $F0, $EE, $DC, $EE, $EF, $22, $36, $67
    .byte $68, $77, $67, $43, $2E, $FB, $AA, $88, $88
    .byte $68, $9B, $CE, $F0, $24, $34, $53, $42, $10
    .byte $6C, $42, $FD, $CA, $AA, $AC, $EF, $14, $47
    .byte $68, $77, $74, $41, $0E, $CB, $99, $88, $99
    .byte $68, $AD, $DF, $02, $34, $34, $42, $30, $0E
    .byte $6F, $2F, $EB, $BA, $AB, $DD, $02, $45, $77
spc_end:
spc_size = spc_end - spc_program

SNES_HEADER "QM MUSIC EIGHT VOICES", $20, $00, $05, $00
SNES_VECTORS vec, vec, nmi, vec, vec, vec, reset, vec
