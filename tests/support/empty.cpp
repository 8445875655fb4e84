// Keeps the support library non-empty before any fixture writer exists.
namespace vk_testsupport_anchor { int anchor = 0; }
