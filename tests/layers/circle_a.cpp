// circle_a.cpp - half of a circle that the layers check must refuse.
int circle_b();
int circle_a() {
  return circle_b() + 1;
}
