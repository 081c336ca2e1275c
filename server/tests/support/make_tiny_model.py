#!/usr/bin/env python3
"""Writes a tiny random-weight speech model in whisper.cpp's ggml format (about 3 MB).

The real whisper-cli loads it, prints its progress and writes its output files; its transcripts
are nonsense words. The same seed always gives the same bytes.

Usage: make_tiny_model.py OUTPUT [--seed N]
"""
import argparse
import random
import struct
import sys
from array import array

MAGIC = 0x67676D6C
FTYPE_Q4_0 = 2           # weights quantised to Q4_0; convolutions in F16
TYPE_F32, TYPE_F16, TYPE_Q4_0 = 0, 1, 2
Q4_0_BLOCK = 32          # elements per block; each block is an f16 scale and 16 bytes of nibbles

HPARAMS = dict(
    n_vocab=51865,       # multilingual (the loader accepts 51864, 51865 or 51866)
    n_audio_ctx=1500,    # 30 s of 10 ms frames, halved by the second convolution
    n_audio_state=64,
    n_audio_head=1,
    n_audio_layer=4,     # four encoder layers read as a "tiny" model
    n_text_ctx=448,
    n_text_state=64,     # must equal n_audio_state
    n_text_head=1,
    n_text_layer=4,      # two would read as a distilled model
    n_mels=80,
    ftype=FTYPE_Q4_0,
)
N_FFT = 201
N_WORDS = 50257          # words in the file; the loader adds the special tokens up to n_vocab
SYLLABLES = ["ba", "ko", "ri", "sa", "tu", "me", "lo", "vi", "na", "de", "po", "gu"]


class Writer:
    def __init__(self, out, rng):
        self.out, self.rng = out, rng

    def i32(self, *values):
        self.out.write(struct.pack("<%di" % len(values), *values))

    def f32s(self, values):
        a = array("f", values)
        if sys.byteorder != "little":
            a.byteswap()
        self.out.write(a.tobytes())

    def tensor(self, name, dims, ttype, values_fn=None):
        """One tensor record: n_dims, name length, type, dims (innermost first), name, data."""
        n = 1
        for d in dims:
            n *= d
        encoded = name.encode()
        self.i32(len(dims), len(encoded), ttype)
        self.i32(*dims)
        self.out.write(encoded)
        if ttype == TYPE_F32:
            fn = values_fn or (lambda: self.rng.gauss(0.0, 0.02))
            self.f32s(fn() for _ in range(n))
        elif ttype == TYPE_F16:
            self.out.write(b"".join(struct.pack("<e", self.rng.gauss(0.0, 0.02)) for _ in range(n)))
        else:
            assert dims[0] % Q4_0_BLOCK == 0, name
            blocks = n // Q4_0_BLOCK
            nibbles = self.rng.randbytes(16 * blocks)
            self.out.write(b"".join(
                struct.pack("<e", 0.002) + nibbles[16 * b:16 * b + 16] for b in range(blocks)))


def words():
    """N_WORDS distinct words; the single space is one of them, as the decoder expects."""
    out = [" "]
    i = 0
    while len(out) < N_WORDS - 1:
        a, b = divmod(i, len(SYLLABLES))
        word = SYLLABLES[b] + ("" if a == 0 else SYLLABLES[a % len(SYLLABLES)] + str(a))
        out.append(" " + word)
        i += 1
    out.append("")  # the empty end-of-text word of multilingual vocabularies
    return out


def layer_tensors(w, prefix, state, with_cross):
    ones = lambda: 1.0
    parts = [("attn", "attn_ln")] + ([("cross_attn", "cross_attn_ln")] if with_cross else [])
    for attn, ln in parts:
        w.tensor(f"{prefix}.{ln}.weight", [state], TYPE_F32, ones)
        w.tensor(f"{prefix}.{ln}.bias", [state], TYPE_F32)
        for proj in ("query", "key", "value", "out"):
            w.tensor(f"{prefix}.{attn}.{proj}.weight", [state, state], TYPE_Q4_0)
            if proj != "key":
                w.tensor(f"{prefix}.{attn}.{proj}.bias", [state], TYPE_F32)
    w.tensor(f"{prefix}.mlp_ln.weight", [state], TYPE_F32, ones)
    w.tensor(f"{prefix}.mlp_ln.bias", [state], TYPE_F32)
    w.tensor(f"{prefix}.mlp.0.weight", [state, 4 * state], TYPE_Q4_0)
    w.tensor(f"{prefix}.mlp.0.bias", [4 * state], TYPE_F32)
    w.tensor(f"{prefix}.mlp.2.weight", [4 * state, state], TYPE_Q4_0)
    w.tensor(f"{prefix}.mlp.2.bias", [state], TYPE_F32)


def write_model(out, seed):
    rng = random.Random(seed)
    w = Writer(out, rng)
    h = HPARAMS
    w.i32(MAGIC)
    w.i32(*h.values())
    w.i32(h["n_mels"], N_FFT)
    w.f32s(rng.random() * 0.01 for _ in range(h["n_mels"] * N_FFT))
    vocab = words()
    w.i32(len(vocab))
    for word in vocab:
        encoded = word.encode()
        w.i32(len(encoded))
        out.write(encoded)

    s, ctx = h["n_audio_state"], h["n_audio_ctx"]
    w.tensor("encoder.positional_embedding", [s, ctx], TYPE_F32)
    w.tensor("encoder.conv1.weight", [3, h["n_mels"], s], TYPE_F16)
    w.tensor("encoder.conv1.bias", [1, s], TYPE_F32)
    w.tensor("encoder.conv2.weight", [3, s, s], TYPE_F16)
    w.tensor("encoder.conv2.bias", [1, s], TYPE_F32)
    w.tensor("encoder.ln_post.weight", [s], TYPE_F32, lambda: 1.0)
    w.tensor("encoder.ln_post.bias", [s], TYPE_F32)
    for i in range(h["n_audio_layer"]):
        layer_tensors(w, f"encoder.blocks.{i}", s, with_cross=False)

    t = h["n_text_state"]
    w.tensor("decoder.positional_embedding", [t, h["n_text_ctx"]], TYPE_F32)
    w.tensor("decoder.token_embedding.weight", [t, h["n_vocab"]], TYPE_Q4_0)
    w.tensor("decoder.ln.weight", [t], TYPE_F32, lambda: 1.0)
    w.tensor("decoder.ln.bias", [t], TYPE_F32)
    for i in range(h["n_text_layer"]):
        layer_tensors(w, f"decoder.blocks.{i}", t, with_cross=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    with open(args.output, "wb") as out:
        write_model(out, args.seed)


if __name__ == "__main__":
    main()
