/* The one name of libsndfile that the WAV recorder's header needs, for the
   Node build of `keyshow simulate`, which writes no WAV files. */
#pragma once

typedef struct sf_private_tag SNDFILE;  // NOLINT(modernize-use-using): a C header
