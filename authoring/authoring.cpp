// Placeholder until the volume writer is in.
namespace xolt::authoring {}
