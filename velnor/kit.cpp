// window kit: to be built
