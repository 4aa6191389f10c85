// cv::KalmanFilter set up as the touch tracker's model, the independent reference of its tests and
// the peer of its benchmark (OpenCV's video module: link vek_opencv_video).
#pragma once

#include <opencv2/video/tracking.hpp>

namespace vek {
namespace test {

// Four states (x, y, vx, vy) and two measurements in CV_32F: F advances one velocity step, H holds
// -dt in its velocity columns, Q = diag(1, 1, 25, 25), R = diag(100, 100), P the identity. The
// caller seeds statePost.
inline cv::KalmanFilter TouchKalman(float dt) {
  cv::KalmanFilter kf(4, 2, 0, CV_32F);
  kf.transitionMatrix = (cv::Mat_<float>(4, 4) << 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1);
  kf.measurementMatrix = (cv::Mat_<float>(2, 4) << 1, 0, -dt, 0, 0, 1, 0, -dt);
  kf.processNoiseCov = (cv::Mat_<float>(4, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 25, 0, 0, 0, 0, 25);
  kf.measurementNoiseCov = (cv::Mat_<float>(2, 2) << 100, 0, 0, 100);
  kf.errorCovPost = cv::Mat::eye(4, 4, CV_32F);
  return kf;
}

}  // namespace test
}  // namespace vek
