// Keeps the generator library non-empty.
namespace vk_synth_anchor { int anchor = 0; }
