// Anchors the embedded-data library; generated data sources are added to it at configure time.
namespace quobrel::embedded {
int anchor() { return 0; }
}  // namespace quobrel::embedded
