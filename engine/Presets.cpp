/*
 * Built-in option presets are held as named texts of "key=value" lines, found by name, and applied
 * to a task's options. ApplyPreset resolves a name to a built-in row, a codec-prefixed row or a
 * preset file, then hands the text to ApplyPresetText. Plain texts are set line by line through
 * Generic, and any bad line throws. Rows whose name starts with "libx264-" first pass through
 * TranslateLegacyX264, which rewrites former encoder options into current libx264 ones against the
 * task's TLegacyX264State. That state persists between calls, so presets applied in sequence build
 * on one another's flags2, partitions, deblock, psy and rate tolerance settings.
 */
#include "Presets.h"

#include <cmath>
#include <stdexcept>

#include "EngineException.h"
#include "MediaUtils.h"
#include "MyUtils.h"
#include "TextFormat.h"

namespace tarvex {

namespace {

// Each row is a name and newline-separated "key=value" lines. Lookup is a linear scan comparing
// lowercased names, so the first row whose name matches wins.
const std::vector<TOptionsPreset> kPresets = {
    {"libx264-baseline",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\nwpredp=0"},
    {"libx264-default",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=7\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\n"
     "directpred=1\ntrellis=1\nflags2=+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-fast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=6\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\n"
     "directpred=1\ntrellis=1\nflags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-fast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-faster",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=4\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\n"
     "directpred=1\ntrellis=1\nflags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\nwpredp=1"},
    {"libx264-faster_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=1"},
    {"libx264-fastfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=3\ntrellis=0\nflags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-hq",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=umh\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=4\n"
     "directpred=3\ntrellis=1\nflags2=+wpred+mixed_refs+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-ipod320",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\n"
     "wpredp=0"},
    {"libx264-ipod640",
     "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\n"
     "bufsize=10000000\nwpredp=0"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\nme_method=hex\nsubq=3\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\n"
     "cqp=0\nwpredp=0"},
    {"libx264-lossless_max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=esa\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=16\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=hex\nsubq=5\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\n"
     "cqp=0\nwpredp=2"},
    {"libx264-lossless_slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=umh\nsubq=6\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=2\ndirectpred=1\n"
     "flags2=+dct8x8+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=umh\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=4\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\nwpredp=2"},
    {"libx264-lossless_ultrafast",
     "coder=0\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\nme_method=dia\nsubq=0\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\n"
     "cqp=0"},
    {"libx264-main",
     "flags2=-dct8x8"},
    {"libx264-max",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=tesa\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=16\n"
     "directpred=3\ntrellis=2\nflags2=+wpred+mixed_refs+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-medium",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=7\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\n"
     "directpred=1\ntrellis=1\nflags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-medium_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-normal",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=6\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\n"
     "directpred=3\ntrellis=0\nflags2=+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-placebo",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=tesa\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=16\nrefs=16\n"
     "directpred=3\ntrellis=2\nflags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-placebo_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=tesa\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=16\nrefs=16\n"
     "directpred=3\ntrellis=2\nflags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\nwpredp=2"},
    {"libx264-slow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=umh\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=5\n"
     "directpred=3\ntrellis=1\nflags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slow_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=3\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slower",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=umh\nsubq=9\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=8\n"
     "directpred=3\ntrellis=2\nflags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slower_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=3\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-slowfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=6\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=3\ntrellis=0\nflags2=+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-superfast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=1\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-superfast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=1\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-ultrafast",
     "coder=0\nflags=-loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=0\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=0\ni_qfactor=0.71\nb_strategy=0\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=0\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-ultrafast_firstpass",
     "coder=0\nflags=-loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=0\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=0\ni_qfactor=0.71\nb_strategy=0\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=0\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryfast",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\nme_method=hex\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryfast_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\n"
     "directpred=1\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\nwpredp=0"},
    {"libx264-veryslow",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=umh\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=8\nrefs=16\n"
     "directpred=3\ntrellis=2\nflags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\nwpredp=2"},
    {"libx264-veryslow_firstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=-parti8x8-parti4x4-partp8x8-partb8x8\nme_method=dia\nsubq=2\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=8\nrefs=1\n"
     "directpred=3\ntrellis=0\nflags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\nwpredp=2"},
    {"libx264-psp",
     "coder=1\nflags=+loop\nlevel=30\ncmp=+chroma\npartitions=+parti4x4+parti8x8+partp8x8+partb8x8\nme_method=umh\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\n"
     "refs=1\ndirectpred=1\ntrellis=2\nb=1250000\nmaxrate=1500000\nbufsize=4000000\n"
     "bt=256000\nsc_threshold=40"},
    {"libx264-ps3",
     "coder=1\nflags=+loop\nlevel=30\ncmp=+chroma\npartitions=+parti4x4+parti8x8+partp8x8+partb8x8\nme_method=umh\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\n"
     "refs=1\ndirectpred=1\ntrellis=2\nmaxrate=3500000\nbufsize=4000000\nbt=256000\n"
     "sc_threshold=40"},
    {"libx264-ipod",
     "coder=0\nflags=+loop\nlevel=30\ncmp=+chroma\npartitions=+parti4x4+parti8x8+partp8x8\nme_method=umh\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=1\n"
     "directpred=1\ntrellis=2\nb=1000000\nmaxrate=1250000\nbufsize=4000000\nbt=256000\n"
     "sc_threshold=40"},
    {"libx264-mp4",
     "coder=1\nflags=+loop\nlevel=30\ncmp=+chroma\npartitions=+parti4x4+parti8x8+partp8x8+partb8x8\nme_method=umh\n"
     "subq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\n"
     "refs=1\ndirectpred=1\ntrellis=2\nb=1250000\nmaxrate=1500000\nbufsize=4000000\n"
     "bt=256000\nsc_threshold=40"},
};

// Former flags2 bits that became libx264 private options: old bit name, new option, and the
// values for set and clear.
struct TFlagOption {
  // Bit name as written in a flags2 value and as stored in TLegacyX264State::flags2.
  const char* bit;
  // libx264 private option that the bit is emitted as.
  const char* option;
  // Value emitted when the bit is in the state set.
  const char* on;
  // Value emitted when the bit is absent from the state set.
  const char* off;
};
// Each flags2 line emits all ten of these options in this order, so the encoder always receives
// the full current flags2 state, not just the bits the line named.
constexpr TFlagOption kFlags2Options[] = {
    {"bpyramid", "b-pyramid", "normal", "none"}, {"wpred", "weightb", "1", "0"},
    {"mixed_refs", "mixed-refs", "1", "0"},      {"dct8x8", "8x8dct", "1", "0"},
    {"fastpskip", "fast-pskip", "1", "0"},       {"mbtree", "mbtree", "1", "0"},
    {"psy", "psy", "1", "0"},                    {"aud", "aud", "1", "0"},
    {"ssim", "ssim", "1", "0"},                  {"intra_refresh", "intra-refresh", "1", "0"},
};
// flags2 bits that are still generic codec flags.
constexpr const char* kGenericFlags2[] = {"fast", "noout", "ignorecrop", "local_header", "chunks", "showall"};
// Former partitions bits and their names in libx264's partition list, in list order.
constexpr const char* kPartitions[][2] = {
    {"parti4x4", "i4x4"}, {"parti8x8", "i8x8"}, {"partp4x4", "p4x4"}, {"partp8x8", "p8x8"}, {"partb8x8", "b8x8"}};
// Options that only changed their names.
constexpr const char* kRenamed[][2] = {
    {"directpred", "direct-pred"}, {"wpredp", "weightp"},           {"cqp", "qp"},
    {"nr", "noise_reduction"},     {"complexityblur", "cplxblur"},  {"bframebias", "b-bias"},
    {"aq_mode", "aq-mode"},        {"aq_strength", "aq-strength"},  {"rc_lookahead", "rc-lookahead"},
};

// One parsed token of a flag value such as "+mixed_refs-dct8x8".
struct TFlagToken {
  // An unsigned token only resets a set when it is the first token of its value; elsewhere it is
  // treated like '+'.
  char sign;  // '+', '-' or 0 (replaces the whole value)
  std::string name;
};

// "+a-b" style values: each token is a sign and a name; a token without a sign replaces.
std::vector<TFlagToken> FlagTokens(const std::string& value) {
  // Examples: "+a-b" gives {'+',a},{'-',b}; "fast" gives {0,fast}; "a+b" gives {0,a},{'+',b}.
  std::vector<TFlagToken> tokens;
  size_t i = 0;
  while (i < value.size()) {
    // Each loop pass consumes at most one sign and then every character up to the next sign.
    TFlagToken token{0, {}};
    // A sign followed directly by another sign yields an empty name; that token is dropped below,
    // and the loop still advances past the sign.
    if (value[i] == '+' || value[i] == '-') token.sign = value[i++];
    while (i < value.size() && value[i] != '+' && value[i] != '-') token.name += value[i++];
    // Empty names, as in "++" or a trailing "-", are not returned.
    if (!token.name.empty()) tokens.push_back(token);
  }
  // An empty value gives no tokens, so callers leave their sets unchanged.
  return tokens;
}

// Linear membership test over a fixed array of C strings, such as kGenericFlags2.
template <size_t N>
bool Contains(const char* const (&names)[N], const std::string& name) {
  // The std::string is compared with each const char* by content.
  for (const char* n : names)
    if (name == n) return true;
  // Reached only when no entry matches, including for an empty name.
  return false;
}

// True for bits kept in TLegacyX264State::flags2: those in kFlags2Options plus "reservoir".
bool IsFlags2Option(const std::string& bit) {
  // Only bits with a libx264 option are emitted later; "reservoir" is stored but never emitted.
  for (const TFlagOption& f : kFlags2Options)
    if (bit == f.bit) return true;
  // Storing "reservoir" keeps a "-reservoir" or "+reservoir" token from producing a warning.
  return bit == "reservoir";  // an audio bit; kept in the set, meaningless to libx264
}

// True only for the five former partitions bit names in the first column of kPartitions.
bool IsPartition(const std::string& bit) {
  // Compares against the former name (p[0]), not the libx264 name.
  for (const auto& p : kPartitions)
    if (bit == p[0]) return true;
  // Names such as "i4x4" in libx264 form are rejected, so they produce a warning.
  return false;
}

// %g drops trailing zeros, so 0.71 becomes "0.71" and 1.0 becomes "1"; very small or large values
// switch to exponent form.
std::string Number(double value) { return FormatText("%g", value); }

}  // namespace

// Returns the static table itself, so the reference stays valid for the life of the program.
const std::vector<TOptionsPreset>& BuiltInPresets() { return kPresets; }

// Matching is case-insensitive: "LIBX264-Fast" finds "libx264-fast".
const TOptionsPreset* FindBuiltInPreset(const std::string& name) {
  // The wanted name is lowercased once; each row's name is lowercased per comparison.
  const std::string wanted = LowerText(name);
  // Returns a pointer into the static table, never to a copy.
  for (const TOptionsPreset& preset : kPresets)
    if (LowerText(preset.name) == wanted) return &preset;
  // nullptr means no row; ApplyPreset then tries a codec-prefixed name or a file.
  return nullptr;
}

// A case-insensitive prefix test: rfind at position 0 only matches at the start.
bool IsLegacyX264Preset(const std::string& presetName) { return LowerText(presetName).rfind("libx264-", 0) == 0; }

// Translates one preset's lines in order into current libx264 option lines, updating `state` so
// later presets see the changes; videoBitRate is the bit rate in effect before this preset.
TX264Translation TranslateLegacyX264(const std::vector<TOptionLine>& lines, TLegacyX264State& state,
                                     int64_t videoBitRate) {
  // Collects the emitted option lines and the warnings for skipped input.
  TX264Translation out;
  // Set only when a line in this preset changed deblocking or rate tolerance; x264-params is built
  // at the end only then.
  bool x264ParamsTouched = false;
  // Starts at the caller's bit rate; a "b" line earlier in the same preset replaces it for later
  // "bt" lines.
  int64_t bitRate = videoBitRate;
  // Warnings are logged by the caller and never stop the translation.
  auto warn = [&](const std::string& text) { out.warnings.push_back(text); };
  // Lines are emitted in input order; one input line may emit several.
  auto emit = [&](const std::string& name, const std::string& value) { out.lines.push_back({name, value}); };

  // Each key is matched exactly as written, with no case folding.
  for (const TOptionLine& line : lines) {
    const std::string& key = line.name;
    const std::string& value = line.value;

    // "flags=+loop" emits nothing; "flags=-loop+qpel" stores deblock off and emits "flags=+qpel".
    if (key == "flags") {
      // Deblocking was the "loop" flag; today it is on by default and switched off only
      // through x264's own parameters. The remaining bits are still generic flags.
      std::string generic;
      // "loop" never reaches the encoder's flags; it lives only in state.deblock.
      for (const TFlagToken& token : FlagTokens(value)) {
        if (token.name == "loop") {
          // An unsigned "loop" counts as on, like "+loop".
          state.deblock = token.sign != '-';
          // Marks that x264-params must be rebuilt after all lines.
          x264ParamsTouched = true;
        } else {
          // Unsigned generic bits are given a '+', so they add to the encoder's flags instead of
          // replacing them.
          generic += (token.sign ? std::string(1, token.sign) : std::string("+")) + token.name;
        }
      }
      // A flags value made only of "loop" emits no flags line at all.
      if (!generic.empty()) emit("flags", generic);
    } else if (key == "flags2") {
      std::string generic;
      // Tokens are parsed once and used both for the reset check and for the updates.
      const std::vector<TFlagToken> tokens = FlagTokens(value);
      // A value starting without a sign replaces the whole set, so earlier presets' bits are
      // dropped first.
      if (!tokens.empty() && tokens[0].sign == 0) state.flags2.clear();
      // Generic and unknown bits never touch the state set.
      for (const TFlagToken& token : tokens) {
        // Known former bits, including "reservoir", update the persistent set.
        if (IsFlags2Option(token.name)) {
          // Only '-' clears a bit; '+' and unsigned both set it.
          if (token.sign == '-')
            state.flags2.erase(token.name);
          else
            state.flags2.insert(token.name);
        } else if (Contains(kGenericFlags2, token.name)) {
          // Generic bits pass through with a sign, as in the flags branch.
          generic += (token.sign ? std::string(1, token.sign) : std::string("+")) + token.name;
        } else {
          // An unknown bit is skipped with a warning; the rest of the line still applies.
          warn("flags2 bit \"" + token.name + "\" has no equivalent and was skipped");
        }
      }
      // Emitted from the whole set after the update, so bits set by earlier presets are repeated
      // here.
      for (const TFlagOption& f : kFlags2Options) emit(f.option, state.flags2.count(f.bit) ? f.on : f.off);
      // The generic bits go out as a separate flags2 line after the ten options.
      if (!generic.empty()) emit("flags2", generic);
    } else if (key == "partitions") {
      // Tokens are parsed once for the reset check and the updates.
      const std::vector<TFlagToken> tokens = FlagTokens(value);
      // An unsigned first token drops every partition an earlier preset set.
      if (!tokens.empty() && tokens[0].sign == 0) state.partitions.clear();
      // Only the five known bits change the set.
      for (const TFlagToken& token : tokens) {
        // Unknown bits, including libx264-form names, are warned about and skipped.
        if (!IsPartition(token.name)) {
          warn("partitions bit \"" + token.name + "\" has no equivalent and was skipped");
        } else if (token.sign == '-') {
          // Only '-' removes a partition.
          state.partitions.erase(token.name);
        } else {
          // '+' and unsigned tokens both add the partition.
          state.partitions.insert(token.name);
        }
      }
      // Built in kPartitions order, not input order: "+parti8x8+parti4x4+partp8x8+partb8x8" gives
      // "i4x4,i8x8,p8x8,b8x8".
      std::string list;
      // Each known partition is checked against the updated state set.
      for (const auto& p : kPartitions)
        if (state.partitions.count(p[0])) list += (list.empty() ? "" : ",") + std::string(p[1]);
      // An empty set emits "none" rather than an empty value.
      emit("partitions", list.empty() ? "none" : list);
    } else if (key == "me_method") {
      // The former methods that libx264 never had fell back to hexagon search.
      std::string method = "hex";
      // Mapping: dia and epzs become dia; umh and tesa stay; esa and full become esa; hex and
      // every other value become hex.
      if (value == "dia" || value == "epzs")
        method = "dia";
      else if (value == "umh" || value == "tesa")
        method = value;
      else if (value == "esa" || value == "full")
        method = "esa";
      // Exactly one me_method line is emitted whatever the input.
      emit("me_method", method);
    } else if (key == "i_qfactor") {
      // A negative factor used to mean "the same, as a ratio"; the encoder now ignores it.
      try {
        // "-0.71" is emitted as "0.71"; "0.71" is unchanged.
        emit(key, Number(std::fabs(ParseFloatOption(value))));
      } catch (const std::invalid_argument&) {
        // A value that fails to parse as a number passes through unchanged.
        emit(key, value);
      }
    } else if (key == "b") {
      // Remembers the bit rate for a later "bt" line in the same preset.
      try {
        // On a parse failure the previous bitRate stays.
        bitRate = ParseInt64Option(value);
      } catch (const std::invalid_argument&) {
      }
      // "b" is always emitted as written, parsed or not.
      emit(key, value);
    } else if (key == "bt") {
      // Stays 0 when parsing fails, which leads to the warning branch.
      double tolerance = 0.0;
      // The parsed tolerance is used only with a positive bit rate.
      try {
        // Any parse failure falls through with tolerance still 0.
        tolerance = ParseFloatOption(value);
      } catch (const std::invalid_argument&) {
      }
      // Needs a positive tolerance and a positive bit rate, since x264's ratetol is a ratio.
      if (tolerance > 0.0 && bitRate > 0) {
        // Example: b=1250000 and bt=256000 give 256000/1250000 = 0.2048, stored as "0.2048".
        state.rateTolerance = Number(tolerance / static_cast<double>(bitRate));
        // Marks that x264-params must carry the new ratetol.
        x264ParamsTouched = true;
      } else {
        // With no bit rate set, or a zero or unparsable tolerance, nothing is stored.
        warn("bt=" + value + " has no equivalent without a bit rate and was skipped");
      }
    } else if (key == "psy_rd" || key == "psy_trellis") {
      // The state changes only when the value parses.
      try {
        (key == "psy_rd" ? state.psyRd : state.psyTrellis) = ParseFloatOption(value);
        // Emitted with the stored partner value: "psy_rd=0.5" from the default state gives
        // "psy-rd=0.5:0".
        emit("psy-rd", Number(state.psyRd) + ":" + Number(state.psyTrellis));
      } catch (const std::invalid_argument&) {
        // A failed parse leaves the stored pair unchanged and emits nothing.
        warn(key + "=" + value + " is not a number and was skipped");
      }
    } else if (key == "deblockalpha" || key == "deblockbeta") {
      // The state changes only when the value parses.
      try {
        (key == "deblockalpha" ? state.deblockAlpha : state.deblockBeta) = ParseIntegerOption(value);
        // Emitted as "alpha:beta" with the stored partner: "deblockbeta=-1" from defaults gives
        // "deblock=0:-1".
        emit("deblock", std::to_string(state.deblockAlpha) + ":" + std::to_string(state.deblockBeta));
      } catch (const std::invalid_argument&) {
        // A failed parse leaves the stored pair unchanged and emits nothing.
        warn(key + "=" + value + " is not a number and was skipped");
      }
    } else {
      // Keys in kRenamed get their new name; every other key passes through unchanged, with its
      // value untouched.
      std::string name = key;
      // The whole table is scanned for the key.
      for (const auto& r : kRenamed)
        if (key == r[0]) name = r[1];
      // Unknown keys are emitted too; the caller decides whether the encoder takes them.
      emit(name, value);
    }
  }

  // Built from the whole persistent state, so settings from earlier presets are included.
  if (x264ParamsTouched) {
    // Parameters are joined with ':'.
    std::string params;
    // Deblocking needs an entry only when switched off, since it is on by default.
    if (!state.deblock) params = "no-deblock=1";
    // Example: deblock off and tolerance "0.2048" give "no-deblock=1:ratetol=0.2048".
    if (!state.rateTolerance.empty()) params += (params.empty() ? "" : ":") + ("ratetol=" + state.rateTolerance);
    // With deblock on and no tolerance, no x264-params line is emitted.
    if (!params.empty()) emit("x264-params", params);
  }
  // Returned by value; the caller applies the lines in order.
  return out;
}

// kind is the option that named the preset; "fpre" reads a file path, and other kinds try built-in
// rows first, judging the stream kind by their first letter.
void TTaskOptions::ApplyPreset(const std::string& kind, const std::string& name) {
  // An empty kind or name is a no-op, not an error.
  if (kind.empty() || name.empty()) return;

  // Stays null for "fpre", which skips the built-in table entirely.
  const TOptionsPreset* row = nullptr;
  // Every kind except "fpre" looks up the built-in table.
  if (kind != "fpre") {
    // A full row name such as "libx264-fast" is tried first.
    row = FindBuiltInPreset(name);
    // A short name is tried again with the current codec prefixed.
    if (!row) {
      // Picked by the preset kind's first letter.
      std::string codec;
      // 'v' uses the video codec and 'a' the audio codec when set; any other case falls back to
      // the subtitle codec name.
      if (kind[0] == 'v' && !state_.videoCodec.name.empty())
        codec = state_.videoCodec.name;
      else if (kind[0] == 'a' && !state_.audioCodec.name.empty())
        codec = state_.audioCodec.name;
      else
        codec = state_.subtitleCodec.name;
      // Example: vpre "fast" with vcodec "libx264" finds "libx264-fast"; with no codec chosen,
      // this lookup is skipped.
      if (!codec.empty()) row = FindBuiltInPreset(codec + "-" + name);
    }
  }

  // A built-in row is applied directly and no file is read.
  if (row) {
    // Legacy translation is decided by the row's name, not the name the user typed.
    ApplyPresetText(name, row->text, IsLegacyX264Preset(row->name));
    // Returns so the file fallback below is never reached.
    return;
  }
  // Otherwise `name` is treated as a file path.
  std::vector<char> data;
  // A missing file or a failed read both throw the same "not found" error.
  if (!FileExists(name) || ReadWholeFile(name, data) != 0)
    throw EngineException(FormatText("Preset \"%s\" not found", name.c_str()));
  // A file's text always takes the plain path, even when it holds libx264 lines.
  ApplyPresetText(name, std::string(data.data()), false);
}

// Applies one preset text; `name` appears only in error and warning messages.
void TTaskOptions::ApplyPresetText(const std::string& name, const std::string& text, bool legacyX264) {
  // Codec keys are matched case-insensitively, unlike the other keys.
  auto isCodecKey = [](const std::string& key) {
    const std::string lower = LowerText(key);
    return lower == "acodec" || lower == "vcodec" || lower == "scodec";
  };
  // The codec kind comes from the key's first letter, lowercased: 'a' audio, 'v' video, anything
  // else subtitle.
  auto setCodec = [this](const std::string& key, const std::string& value) {
    // Keys reaching here passed isCodecKey, so key[0] exists.
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    // Codec choices go straight to the task state, not through Generic.
    SetCodecName(kind == 'a' ? state_.audioCodec : kind == 'v' ? state_.videoCodec : state_.subtitleCodec, value);
  };
  // Returns false for blank lines so they are skipped; a line without both a name and a value
  // throws, even for built-in libx264 rows.
  auto parse = [&name](const std::string& raw, TOptionLine& line) {
    // Surrounding whitespace is removed before splitting.
    const std::string trimmed = TrimText(raw);
    // Blank lines return false without an error.
    if (trimmed.empty()) return false;
    // Splits the trimmed line into a name and a value.
    line = SplitOptionLine(trimmed);
    // A missing name or an empty value is treated as invalid syntax.
    if (line.name.empty() || line.value.empty())
      throw EngineException(FormatText("%s: Invalid syntax: \"%s\"", name.c_str(), trimmed.c_str()));
    // True tells the caller that `line` holds a usable option.
    return true;
  };

  // The false argument is passed to SplitOptionLines as given.
  const std::vector<std::string> rawLines = SplitOptionLines(text, false);
  // Plain presets are strict: the first option that Generic rejects aborts the rest of the text.
  if (!legacyX264) {
    // Lines are applied in order, so a later line can override an earlier one.
    for (const std::string& raw : rawLines) {
      // Filled only when parse returns true.
      TOptionLine line;
      // Blank lines are skipped.
      if (!parse(raw, line)) continue;
      // Codec keys take the same path as in the libx264 branch.
      if (isCodecKey(line.name)) {
        setCodec(line.name, line.value);
      } else if (!Generic(line.name, line.value)) {
        // Options set before the failing line stay applied.
        throw EngineException(FormatText("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                         name.c_str(), TrimText(raw).c_str(), line.name.c_str(),
                                         line.value.c_str()));
      }
    }
    // Skips the libx264 translation below.
    return;
  }

  // A libx264 row: translated to today's options, each set on the video side only (the "v"
  // prefix), so that "b" or "maxrate" of a video preset leave the audio settings alone. A
  // built-in row never fails a conversion: what the encoder does not take is skipped.
  std::vector<TOptionLine> lines;
  // All lines are parsed before translation, so a syntax error throws before any option is set.
  for (const std::string& raw : rawLines) {
    // Filled only for non-blank lines.
    TOptionLine line;
    // Blank lines are dropped here.
    if (parse(raw, line)) lines.push_back(line);
  }
  // The video codec context's current bit rate serves as the starting point for "bt".
  const TX264Translation translation =
      TranslateLegacyX264(lines, state_.legacyX264, contexts_.Codec(AVMEDIA_TYPE_VIDEO)->bit_rate);
  // Warnings are logged with the preset name prefixed.
  for (const std::string& warning : translation.warnings) Log(llWarning, name + ": " + warning);
  // Lines are applied in the order the translation emitted them.
  for (const TOptionLine& line : translation.lines) {
    // Codec keys are still set directly, without the "v" prefix.
    if (isCodecKey(line.name)) {
      setCodec(line.name, line.value);
    } else if (!Generic("v" + line.name, line.value)) {
      Log(llWarning, FormatText("%s: \"%s=%s\" is not an option of this encoder and was skipped", name.c_str(),
                                line.name.c_str(), line.value.c_str()));
    }
  }
}

}  // namespace tarvex
