// Choosing the kernels: the variant table, CPU detection and the pair for a
// source's layout.
#include "dsp/kernels.h"

namespace {

// Initialisers match KernelSet's members by position, and all six share one type, so a swapped
// pair would still compile.
const KernelSet kPlainKernels = {
    MixMonoDirect, MixMonoResample, MixMultiDirect, MixMultiResample, MixMatrixDirect, MixMatrixResample,
};

}  // namespace

#if defined(ORVA_HAVE_AVX2_KERNELS)
namespace avx2 {
// A namespace-scope const has internal linkage by default; extern here and at the definition lets
// the two files share one object.
extern const KernelSet kKernels;
}
#endif

const KernelVariant kKernelVariants[] = {
#if defined(ORVA_HAVE_AVX2_KERNELS)
    {CPU_AVX2_FMA, &avx2::kKernels, "avx2"},
#endif
    {0, &kPlainKernels, "plain"},
};
const uint32_t kKernelVariantCount = sizeof kKernelVariants / sizeof kKernelVariants[0];

uint32_t DetectCpuFeatures()
{
    uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // One bit stands for both extensions, since the kernels mix AVX2 and FMA instructions.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) features |= CPU_AVX2_FMA;
#endif
    return features;
}

const KernelVariant& SelectKernelVariant(uint32_t features)
{
    // Stops before the last row, which is returned untested: with features 0 the AVX2 row gives 0
    // != 1 and the plain row is chosen.
    for (uint32_t i = 0; i + 1 < kKernelVariantCount; ++i)
        if ((kKernelVariants[i].cpuFeatures & features) == kKernelVariants[i].cpuFeatures) return kKernelVariants[i];
    return kKernelVariants[kKernelVariantCount - 1];
}

const KernelVariant& CurrentKernelVariant()
{
    // Initialised on the first call, thread-safely; the reference stays valid because it names a
    // row of the static table.
    static const KernelVariant& chosen = SelectKernelVariant(DetectCpuFeatures());
    return chosen;
}

KernelPair KernelsForLayout(const MixerSource* source, const KernelVariant& variant)
{
    const KernelSet& k = *variant.kernels;
    // Tested before chans, so a one-channel source with a matrix still gets the matrix kernels.
    if (source->matrix) return {k.matrixDirect, k.matrixResample};
    if (source->chans == 1) return {k.monoDirect, k.monoResample};
    return {k.multiDirect, k.multiResample};
}

KernelPair KernelsForLayout(const MixerSource* source) { return KernelsForLayout(source, CurrentKernelVariant()); }
