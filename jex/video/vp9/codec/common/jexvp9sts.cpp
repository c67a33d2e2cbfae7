// VP9 status texts.
#include "jex/video/vp9/codec/common/jexvp9sts.h"

namespace {

// The position of a text is the status value it stands for: 0 is "Ok" and 26 is "Unknown error". A
// new status needs its text at the matching index, or the later ones shift.
const char* const kTexts[] = {
    "Ok",
    "Reconfigure has failed. Safely reverted to previous configuration.",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "Output buffer callback memory allocation error",
    "Invalid codec",
    "Invalid quality layer",
    "Invalid dependency/quality layer",
    "Invalid temporal layer",
    "Invalid resolution",
    "Invalid resolution for the ref pic",
    "Unsupported temporal structure mode",
    "Unsupported spatial scalability mode",
    "Data buffer is too small",
    "No more recon image buffer is available",
    "Not a valid CPU profile",
    "All decoder threads are being used",
    "A ref pic is missing; might not be able to properly decode current pic",
    "Too many ref pics",
    "Invalid ref idx",
    "Cannot increase decoded pic buffer",
    "Invalid QP value",
    "The bitstream is invalid",
    "The bitstream is too large",
    "The resolution is not supported",
    "Unknown error",
    "Unsupported input frame type. Must be I420.",
    "Cannot conceal",
    "Cannot conceal IDR",
    "Decoded pic buffer reset",
    "No reconstructed image to output from",
    "Cannot conceal anymore",
    "Missing reference layer",
    "Invalid VP9 header",
    "Unsupported VP9 header",
};

}  // namespace

// Returns a pointer to a string literal, so the caller must not free or change it, and it stays
// valid for the life of the program.
const char* JexVp9StsToString(JexVp9Sts sts) {
  // The comparison is unsigned, so a negative value becomes a huge one and is caught here too,
  // along with values past the table's end.
  if (sts >= sizeof(kTexts) / sizeof(kTexts[0])) return "Unknown error";
  return kTexts[sts];
}
